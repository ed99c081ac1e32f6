"""An EXISTS or pattern predicate that reads nothing of the row around it answers as if it were
searched for every row: the same rows, in the same order, and the same errors, on every store
class.

Such a predicate is searched once while the store stays as it is. Its error is raised only where a
row asks for it (never over an empty input, nor behind a conjunct that is false for every row), a
predicate calling rand() is searched for each row, one reading the row through a nested EXISTS is
not answered once, and a change of the store between rows is seen by the next row. Random graphs
compare each form with a twin that reads the row (`... AND a IS NOT NULL`), which is searched
for every row."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from test_pattern_predicate_anchors import outcome

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

VALUES = [0, 1, -1, 2.0, "a", True, None]

# Predicates reading nothing of the row: `{R}` is where the twin reads it.
PREDICATES = [
    "EXISTS { MATCH (x)-[:T]-(y) WHERE y.g IN [] {R} }",
    "EXISTS { MATCH (x)-[]-(y) WHERE y.u = -1 {R} }",
    "NOT EXISTS { MATCH (x)-[:T]-(y) WHERE y.u IN $v {R} }",
    "EXISTS { MATCH (x:A)-[:S]->(y) WHERE y.u > 0 {R} }",
    "EXISTS { MATCH (x)-[]->(y) WHERE y.u + 1 > 1 {R} }",
    "EXISTS { MATCH (x) WHERE EXISTS { MATCH (x)-[:T]->(y) WHERE y.u = x.u } {R} }",
    "EXISTS { MATCH (x)-[:S]->()-[:T]->(y {u: 1}) WHERE true {R} }",
    "NOT EXISTS { MATCH (x:B) WHERE x.u IN [1, 2] {R} }",
]

# Outer rows binding a, in every order of their parts: `{P}` is the predicate.
CONTEXTS = [
    "MATCH (a)-[r0]->(b) WHERE {P} RETURN a.i AS a, b.i AS b",
    "MATCH (b)<-[r0]-(a) WHERE {P} RETURN a.i AS a, b.i AS b",
    "MATCH (a), (b:A) WHERE {P} AND b.u <> 2 RETURN a.i AS a, b.i AS b",
    "MATCH (b:A), (a) WHERE b.u <> 2 AND {P} RETURN a.i AS a, b.i AS b",
    "MATCH (a) WHERE a.u = 7 AND {P} RETURN count(*) AS c",
    "MATCH (a) RETURN a.i AS a, {P} AS p",
    "MATCH (a) WITH a WHERE a.u + 1 > 1 OR {P} RETURN a.i AS a",
    "MATCH (a:None) WHERE {P} RETURN count(*) AS c",
]


def random_graph(cls, seed):
    """Up to 12 nodes and 24 relationships of two types, values of mixed kinds."""
    rng = random.Random(seed)
    graph = cls()
    ids = [
        graph.create_node(rng.choice([["A"], ["B"], []]), {"i": i, "u": rng.choice(VALUES)})
        for i in range(rng.randint(0, 12))
    ]
    for _ in range(rng.randint(0, 24) if ids else 0):
        graph.create_relationship(rng.choice(ids), rng.choice(ids), rng.choice(["S", "T"]), {})
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_answers_as_searched_for_every_row(cls):
    for seed in range(12):
        graph = random_graph(cls, seed)
        for template in PREDICATES:
            once = template.replace(" {R}", "")
            every_row = template.replace(" {R}", " AND a IS NOT NULL")
            for context in CONTEXTS:
                for v in ([], [1, "a"]):
                    expected = outcome(graph, context.replace("{P}", every_row), {"v": v})
                    got = outcome(graph, context.replace("{P}", once), {"v": v})
                    assert got == expected, (seed, context, once)


FAILING = "EXISTS { MATCH (x)-[]->(y) WHERE y.u / 'x' = 1 }"


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize(
    "query, raises",
    [
        ("MATCH (a) WHERE {F} RETURN count(*) AS c", True),
        ("MATCH (a)-[r]->(b) RETURN a.u AS u, {F} AS e", True),
        ("MATCH (a:None) WHERE {F} RETURN count(*) AS c", False),
        ("MATCH (a) WHERE a.u = 7 AND {F} RETURN count(*) AS c", False),
        ("UNWIND [] AS i RETURN {F} AS e", False),
    ],
)
def test_error_raised_only_where_a_row_asks(cls, query, raises):
    graph = cls()
    graph.execute("CREATE (:A {u: 1})-[:S]->(:A {u: 2})")
    query = query.replace("{F}", FAILING)
    if raises:
        with pytest.raises(Exception, match="Cannot divide INTEGER by STRING"):
            graph.execute(query)
    else:
        assert graph.execute(query) in ([{"c": 0}], [])


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_rand_is_drawn_for_every_row(cls):
    graph = cls()
    graph.execute("CREATE (:One)")
    rows = graph.execute(
        "UNWIND range(1, 200) AS i RETURN EXISTS { MATCH (x:One) WHERE rand() < 0.5 } AS e"
    )
    assert {row["e"] for row in rows} == {True, False}


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_change_between_rows_is_seen(cls):
    graph = cls()
    graph.execute("UNWIND range(1, 3) AS i CREATE (:X {i: i, e: EXISTS { MATCH (x:X) }})")
    rows = graph.execute("MATCH (x:X) RETURN x.i AS i, x.e AS e ORDER BY i")
    assert rows == [{"i": 1, "e": False}, {"i": 2, "e": True}, {"i": 3, "e": True}]
