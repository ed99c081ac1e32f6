"""Labels given again collapse into their first occurrence, which keeps its place, the same way on
every path that gives a node labels (create_node, bulk_create_nodes, load, CREATE, SET) and in
every class, whatever the number of labels: beyond a few they are told apart through a hash set,
so that they cost time linear in their number (the work is counted in the C++ tests:
tests/cpp/exec_charged_work_test.cpp and tests/cpp/python/binding_test.cpp)."""

import json

import pytest

from capabilities import QUERY_WRITES
from test_queries import STORE_CLASSES

FAILS = "WITH 1 AS x RETURN x - 'x' AS fails"


def run(first, last):
    """The labels L<first> .. L<last>, counting down when first > last."""
    step = 1 if first <= last else -1
    return [f"L{i}" for i in range(first, last + step, step)]


# (labels given, labels kept)
CASES = [
    ([], []),
    (["A"], ["A"]),
    (["A", "A"], ["A"]),
    (["B", "A", "B", "A", "C"], ["B", "A", "C"]),
    (["", "", "a", "A", "a"], ["", "a", "A"]),
    # texts compare exactly: no case folding, no normalisation
    (["é", "e\u0301", "é"], ["é", "e\u0301"]),
    # the ninth label repeats the first, the tenth is new
    (run(0, 8) + ["L0", "L9"], run(0, 9)),
    (run(39, 0) * 2 + ["L5"], run(39, 0)),
    (["A"] * 3000, ["A"]),
    (run(0, 2999) + run(2999, 0), run(0, 2999)),
]
CASE_IDS = ["none", "one", "A twice", "three repeated", "empty and case", "composed",
            "ninth repeats first", "forty twice", "one 3000 times", "3000 twice"]
# Labels the node carries before SET adds the given ones.
CARRIED = [[], ["A"], ["B", "A"], ["L7", "X"] + run(30, 39)]


def chain(labels):
    return "".join(f":`{label}`" for label in labels)


def labels_of(graph):
    return [row["l"] for row in graph.execute("MATCH (n) RETURN labels(n) AS l ORDER BY id(n)")]


@pytest.mark.parametrize("given, kept", CASES, ids=CASE_IDS)
@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_repeated_labels_collapse_when_a_node_is_made(store_class, given, kept, tmp_path):
    graph = store_class()
    graph.create_node(given, {"k": 1})
    graph.create_node(tuple(given))
    assert labels_of(graph) == [kept, kept]
    if hasattr(graph, "bulk_create_nodes"):
        bulk = store_class()
        bulk.bulk_create_nodes([(given, {}), (list(given), {"k": 1}), (given[::-1], {})])
        assert labels_of(bulk) == [kept, kept, list(dict.fromkeys(given[::-1]))]
    path = tmp_path / "dump.json"
    path.write_text(json.dumps({
        "format_version": 1, "kestrin_version": "0.4.0", "backend": "PropertyGraph",
        "created_at": "now", "edges": [],
        "nodes": [{"id": 1, "labels": given, "properties": {}}]}))
    assert labels_of(store_class.load(str(path))) == [kept]
    if QUERY_WRITES:
        created = store_class()
        assert created.execute(f"CREATE (n{chain(given)}) RETURN labels(n) AS l") == [{"l": kept}]


@pytest.mark.skipif(not QUERY_WRITES, reason="this build has no updating clauses")
@pytest.mark.parametrize("carried", CARRIED, ids=lambda c: f"{len(c)} carried")
@pytest.mark.parametrize("given, kept", CASES[1:], ids=CASE_IDS[1:])
@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_labels_set_at_once_are_added_once_in_their_order(store_class, given, kept, carried):
    after = carried + [label for label in kept if label not in carried]
    items = ", ".join(f"n:`{label}`" for label in given)
    for query in (f"MATCH (n) SET n{chain(given)}", f"MATCH (n) SET {items}",
                  f"MATCH (n) UNWIND [1, 2] AS i SET n{chain(given)}"):
        graph = store_class()
        graph.create_node(carried)
        assert graph.execute(query + " WITH DISTINCT n RETURN labels(n) AS l") == [{"l": after}]
        assert labels_of(graph) == [after]
        # Undone, each label added goes; the carried ones stay in their order.
        with pytest.raises(RuntimeError, match="Cannot subtract STRING from INTEGER"):
            graph.execute(f"{query}; {FAILS}")
        assert labels_of(graph) == [after]
        graph = store_class()
        graph.create_node(carried)
        with pytest.raises(RuntimeError, match="Cannot subtract STRING from INTEGER"):
            graph.execute(f"{query}; {FAILS}")
        assert labels_of(graph) == [carried]
        assert graph.execute("CALL db.labels() YIELD label RETURN count(*) AS c") \
            == [{"c": len(set(carried))}]
