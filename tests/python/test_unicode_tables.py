"""The checked-in Unicode case tables are what their generator writes."""

import re
import subprocess
import sys
import unicodedata
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
TABLES = ROOT / "src/kestrin/common/unicode_tables.hpp"


def test_checked_in_tables_match_their_generator(tmp_path):
    version = re.search(r"from Unicode (\S+)\.", TABLES.read_text()).group(1)
    if unicodedata.unidata_version != version:
        pytest.skip(f"this interpreter has Unicode {unicodedata.unidata_version}, the tables {version}")
    out = tmp_path / "unicode_tables.hpp"
    subprocess.run([sys.executable, str(ROOT / "tools/gen_unicode_case_tables.py"), str(out)],
                   check=True, capture_output=True)
    assert out.read_text() == TABLES.read_text()
