"""String functions against Python's own string operations on arbitrary Unicode text: positions
count characters, searches do not overlap, and case mapping is the full default mapping."""

from hypothesis import given, settings
from hypothesis import strategies as st

from kestrin import execute

WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + \
    "\u2028\u2029\u202f\u205f\u3000"

# Text that mixes ASCII, white space, Greek capitals (final sigma) and any other character (no
# lone surrogates: they are not text a query can hold).
texts = st.text(st.one_of(st.sampled_from("aΣΑ ,.'ß\u0301"), st.sampled_from(WHITE_SPACE),
                          st.characters(exclude_categories=["Cs"])), max_size=12)
counts = st.integers(min_value=-3, max_value=15)

# No deadline: the machine's load must not decide the outcome.
untimed = settings(deadline=None)


def value(query, **params):
    return execute(f"RETURN {query} AS x", params)[0]["x"]


@untimed
@given(texts, counts, counts)
def test_positions_count_characters(s, n, m):
    assert value("size($s)", s=s) == len(s)
    assert value("left($s, $n)", s=s, n=n) == s[:max(n, 0)]
    assert value("right($s, $n)", s=s, n=n) == (s[max(len(s) - n, 0):] if n > 0 else "")
    assert value("substring($s, $n)", s=s, n=n) == s[max(n, 0):]
    assert value("substring($s, $n, $m)", s=s, n=n, m=m) == s[max(n, 0):][:max(m, 0)]
    assert value("reverse($s)", s=s) == s[::-1]


@untimed
@given(texts, st.text(st.sampled_from("aΣ ,"), min_size=1, max_size=2), texts)
def test_searches_do_not_overlap(s, part, replacement):
    assert value("split($s, $d)", s=s, d=part) == s.split(part)
    assert value("replace($s, $p, $r)", s=s, p=part, r=replacement) == s.replace(part, replacement)
    assert value("contains($s, $p)", s=s, p=part) == (part in s)


@untimed
@given(texts)
def test_case_mapping_and_trimming(s):
    assert value("toUpper($s)", s=s) == s.upper()
    assert value("toLower($s)", s=s) == s.lower()
    assert value("trim($s)", s=s) == s.strip(WHITE_SPACE)
    assert value("ltrim($s)", s=s) == s.lstrip(WHITE_SPACE)
    assert value("rtrim($s)", s=s) == s.rstrip(WHITE_SPACE)
