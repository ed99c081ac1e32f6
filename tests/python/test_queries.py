"""Runs the query cases of tests/queries/*.test on every store class the module has.

File format. A file holds cases; lines before the first case and lines starting with "#" outside
a section body are comments. A case starts with a line "=== <name>" and is made of sections, each
starting with a line "--- <section>"; the section body is every line up to the next "---" or "==="
line, and blank lines at its ends are dropped.

  --- graph      JSON lines that build the graph through the direct calls, in order:
                   {"node": ["Label", ...], "properties": {...}}        (ids count from the store's
                   {"rel": [start, end, "TYPE"], "properties": {...}}    first id; "properties" may
                 be left out; "start"/"end" are 1-based positions among the nodes of this section)
  --- setup      a query run on the graph before the case's query (may be given several times)
  --- params     a JSON object: the query's parameters
  --- query      the query under test
  --- rows       the expected rows, in order: one JSON object per line (nothing: no rows)
  --- rows any order
                 the same, compared as a multiset
  --- error      the expected failure: "<ExceptionType>: <text>"; the raised exception, written the
                 same way, must start with it
  --- unchanged  (no body) the graph, as every query sees it, must be the same after the failing
                 query as before it
  --- rows on <Class>, --- rows any order on <Class>, --- error on <Class>
                 the expectation on that store class where its specified behaviour differs
                 (relationship ids, orders, texts); every other class keeps the case's own

Every case needs a query and exactly one of rows, rows any order and error. Values compare as the
Python objects the module returns (nodes and relationships as dicts), and each row's keys in the
order written (a user sees the column order); JSON has no NaN or infinity, so cases test those
inside the query.
"""

import json
import pathlib

import pytest

import kestrin

# The store classes every case runs on: each class the module has, from this list.
STORE_CLASS_NAMES = ("Graph", "NetworKitGraph", "RustworkxGraph", "GraphrsGraph")
STORE_CLASSES = [getattr(kestrin, name) for name in STORE_CLASS_NAMES if hasattr(kestrin, name)]

QUERY_DIR = pathlib.Path(__file__).resolve().parent.parent / "queries"
SECTIONS = {"graph", "setup", "params", "query", "rows", "rows any order", "error", "unchanged"}


class Case:
    def __init__(self, path, name, line):
        self.id = f"{path.stem}: {name}"
        self.where = f"{path.name}:{line}"
        self.graph = []
        self.setup = []
        self.params = None
        self.query = None
        self.rows = None
        self.ordered = True
        self.error = None
        self.unchanged = False
        # Store class name -> the Case holding that class's own expectation.
        self.on_store = {}

    def add(self, section, body):
        text = "\n".join(body).strip("\n")
        base, _, store = section.partition(" on ")
        if store:
            own = self.on_store.setdefault(store, Case.__new__(Case))
            own.rows, own.ordered, own.error = None, True, None
            own.add(base, body)
            return
        if section == "graph":
            self.graph += [json.loads(line) for line in text.splitlines() if line.strip()]
        elif section == "setup":
            self.setup.append(text)
        elif section == "params":
            self.params = json.loads(text)
        elif section == "query":
            self.query = text
        elif section in ("rows", "rows any order"):
            self.rows = [json.loads(line) for line in text.splitlines() if line.strip()]
            self.ordered = section == "rows"
        elif section == "error":
            self.error = text
        elif section == "unchanged":
            self.unchanged = True

    def check(self):
        expectations = (self.rows is not None) + (self.error is not None)
        if self.query is None or expectations != 1:
            raise ValueError(f"{self.where}: a case needs a query and one expectation")


def parse_file(path):
    cases, case, section, body = [], None, None, []

    def close():
        if case is not None and section is not None:
            case.add(section, body)

    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("=== "):
            close()
            case, section, body = Case(path, line[4:].strip(), number), None, []
            cases.append(case)
        elif line.startswith("--- "):
            close()
            section, body = line[4:].strip(), []
            if case is None or section.partition(" on ")[0] not in SECTIONS:
                raise ValueError(f"{path.name}:{number}: unexpected section {section!r}")
        elif section is not None:
            body.append(line)
    close()
    for case in cases:
        case.check()
    return cases


CASES = [case for path in sorted(QUERY_DIR.glob("*.test")) for case in parse_file(path)]


def build_graph(store_class, case):
    graph = store_class()
    ids = []
    for item in case.graph:
        if "node" in item:
            ids.append(graph.create_node(item["node"], item.get("properties")))
        else:
            start, end, rel_type = item["rel"]
            graph.create_relationship(ids[start - 1], ids[end - 1], rel_type, item.get("properties"))
    for query in case.setup:
        graph.execute(query)
    return graph


def snapshot(graph):
    """The whole graph as queries see it: nodes, and each node's relationships in walk order."""
    nodes = graph.execute("MATCH (n) RETURN n")
    relationships = graph.execute("MATCH (a)-[r]->(b) RETURN a, r, b")
    return nodes, relationships


def described(error):
    return f"{type(error).__name__}: {error}"


def ordered(row):
    """A row with its column order made part of its value."""
    return list(row.items())


def canonical(row):
    return json.dumps(ordered(row), default=repr)


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("case", CASES, ids=lambda c: c.id)
def test_query(case, store_class):
    graph = build_graph(store_class, case)
    before = snapshot(graph) if case.unchanged else None
    expected = case.on_store.get(store_class.__name__, case)
    if expected.error is not None:
        with pytest.raises(Exception) as info:
            graph.execute(case.query, case.params)
        assert described(info.value).startswith(expected.error), case.where
    else:
        rows = graph.execute(case.query, case.params)
        if expected.ordered:
            assert list(map(ordered, rows)) == list(map(ordered, expected.rows)), case.where
        else:
            assert sorted(map(canonical, rows)) == sorted(map(canonical, expected.rows)), case.where
    if case.unchanged:
        assert snapshot(graph) == before, case.where
