"""Start nodes found by property answer exactly what a walk of the label answers: the same nodes,
in the same order, on every store class, through random changes of every kind.

The store keeps an equality lookup per (label, key) once a query has looked the pair up, and from
then on follows every change: each check below runs the looked-up form of a query beside a form
that must walk the label (the node bound first, then checked), after each random change."""

import math
import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# Stored values: numbers that equal across Integer and Float and numbers that do not, texts,
# Booleans, lists; 1 most often, so that many nodes share it.
VALUES = [1, 1, 1, 1, 1.0, 0, -0.0, 2.5, 2**53 + 1, float(2**53), "1", "a", "", True, False,
          [1, 2], [1.0, 2], [], ["a", 1]]
# Probes: every stored value, and values the lookup does not serve.
PROBES = VALUES + [None, math.nan, [1, None], {"k": 1}, 7]

# (looked up, walked): the walked form binds the node first, so its pattern or WHERE checks a
# bound node and no lookup applies.
PAIRS = [
    ("MATCH (n:A {k: $v}) RETURN id(n) AS n",
     "MATCH (n:A) WITH n MATCH (n {k: $v}) RETURN id(n) AS n"),
    ("MATCH (n:A {k: $v})-[r]->(m) RETURN id(n) AS n, id(r) AS r, id(m) AS m",
     "MATCH (n:A) WITH n MATCH (n {k: $v})-[r]->(m) RETURN id(n) AS n, id(r) AS r, id(m) AS m"),
    ("MATCH (n:A:B {k: $v})-->() RETURN count(*) AS c",
     "MATCH (n:A:B) WITH n MATCH (n {k: $v})-->() RETURN count(*) AS c"),
    ("MATCH (n:B) WHERE n.k = $v AND n.x IS NULL RETURN id(n) AS n",
     "MATCH (n:B) WITH n WHERE n.k = $v AND n.x IS NULL RETURN id(n) AS n"),
    ("UNWIND $vs AS v MATCH (n:A {k: v}), (m:B {k: v}) RETURN id(n) AS n, id(m) AS m",
     "UNWIND $vs AS v MATCH (n:A), (m:B) WITH v, n, m MATCH (n {k: v}), (m {k: v}) "
     "RETURN id(n) AS n, id(m) AS m"),
]


def value_text(value):
    return repr(value)


def check(graph):
    for looked_up, walked in PAIRS:
        if "$vs" in looked_up:
            params = {"vs": PROBES}
            assert graph.execute(looked_up, params) == graph.execute(walked, params), looked_up
            continue
        for value in PROBES:
            params = {"v": value}
            assert graph.execute(looked_up, params) == graph.execute(walked, params), \
                (looked_up, value_text(value))


def node_ids(graph):
    return [row["n"] for row in graph.execute("MATCH (n) RETURN id(n) AS n")]


def change(graph, rng):
    """One random change, by a query (some of which fail and are rolled back) or a direct call."""
    ids = node_ids(graph)
    value = rng.choice(VALUES)
    some = rng.choice(ids) if ids else 0
    other = rng.choice(ids) if ids else 0
    labels = rng.choice([":A", ":B", ":A:B", ":C", ""])
    by_id = "MATCH (n) WHERE id(n) = $id "
    choices = [
        (f"CREATE (n{labels} {{k: $v}})", {"v": value}),
        (f"CREATE (n{labels})", {}),
        (by_id + "SET n.k = $v", {"id": some, "v": value}),
        (by_id + "SET n.k = 0.0 / 0.0", {"id": some}),
        (by_id + "REMOVE n.k", {"id": some}),
        (by_id + "SET n = {x: 1, k: $v}", {"id": some, "v": value}),
        (by_id + "SET n = {}", {"id": some}),
        (by_id + "SET n += {k: $v}", {"id": some, "v": value}),
        (by_id + "SET n:A", {"id": some}),
        (by_id + "SET n:B:A", {"id": some}),
        (by_id + "REMOVE n:A", {"id": some}),
        (by_id + "REMOVE n:B", {"id": some}),
        (by_id + "DETACH DELETE n", {"id": some}),
        ("MERGE (n:A {k: $v}) ON CREATE SET n.x = 1", {"v": value}),
        ("MERGE (n:B {k: $v}) ON MATCH SET n.k = 2.5", {"v": value}),
        ("MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b CREATE (a)-[:R]->(b)",
         {"a": some, "b": other}),
        # Rolled back: the changes made before the failure are undone.
        (by_id + "SET n.k = $v, n:A REMOVE n:B WITH n RETURN n.k - 'x'",
         {"id": some, "v": value}),
        ("UNWIND [1, 2] AS i CREATE (:A:B {k: $v}) WITH i RETURN i - 'x'", {"v": value}),
        (by_id + "DETACH DELETE n WITH 1 AS one RETURN one - 'x'", {"id": some}),
    ]
    if rng.random() < 0.1:
        graph.create_node(rng.choice([["A"], ["A", "B"], ["B"]]), {"k": value})
        return
    query, params = rng.choice(choices)
    try:
        graph.execute(query, params)
    except RuntimeError:
        pass


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_lookup_answers_as_the_label_walk_through_random_changes(cls, tmp_path):
    rng = random.Random(27)
    graph = cls()
    for _ in range(40):
        labels = rng.choice([["A"], ["A", "B"], ["B"], ["A"]])
        properties = {"k": rng.choice(VALUES)} if rng.random() < 0.9 else {}
        graph.create_node(labels, properties)
    check(graph)  # makes the pairs' tables
    for _ in range(100):
        change(graph, rng)
        check(graph)
    path = tmp_path / "graph.json"
    graph.save(str(path))
    loaded = cls.load(str(path))
    check(loaded)
