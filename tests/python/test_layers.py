"""The source folders are layers: a folder includes only its own headers and those of layers below.

Lowest first: common (errors, interrupts, Unicode) → temporal (calendar, zones, text forms; no
Value) → value (Value, PropertyValue, ordering, text forms) → grammar (PEG parser) → ast (syntax
tree and builder) → graph (the store concept and the stores) → algo (graph algorithms) and dump
(GraphDump files), side by side → eval (expression compiler, evaluator, functions) → match
(pattern compiler and matcher) → exec (statement plans, clause runner, updating clauses, query
entry) → python (the binding). Where a lower layer's template needs an upper one at run time
(the evaluator runs the matcher and subqueries), the lower layer declares the member and the upper
layer defines it; the query entry includes those definitions where the engine is instantiated.
"""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2] / "src/kestrin"
RANK = {"common": 0, "temporal": 1, "value": 2, "grammar": 3, "ast": 4, "graph": 5, "algo": 6,
        "dump": 6, "eval": 7, "match": 8, "exec": 9, "python": 10}
INCLUDE = re.compile(r'^\s*#\s*include\s+"kestrin/([a-z_]+)/', re.MULTILINE)


def includes_by_folder():
    edges = {}
    for path in sorted(ROOT.rglob("*")):
        if path.suffix not in (".hpp", ".cpp"):
            continue
        folder = path.relative_to(ROOT).parts[0]
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            edges.setdefault((folder, target), []).append(str(path.relative_to(ROOT)))
    return edges


def test_every_folder_has_a_layer():
    folders = {p.name for p in ROOT.iterdir() if p.is_dir() and p.name != "__pycache__"}
    assert folders == set(RANK)


def test_no_include_runs_upward_or_sideways():
    wrong = {edge: files for edge, files in includes_by_folder().items()
             if edge[0] != edge[1] and RANK[edge[1]] >= RANK[edge[0]]}
    assert wrong == {}
