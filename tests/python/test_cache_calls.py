"""Whole-graph queries answer alike on every call, whatever the store has made for them since: the
tables of relationship ends, the property columns and the label members made when asked for again
(those of one scan together, in one walk), and the lookups; after changes of the store, and after
calls that failed or were interrupted, whose asks and structures are forgotten. Each answer, rows
in order, is the plain evaluation's: the same query with a projection between its MATCH and its
RETURN, after which every row is computed one by one."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from test_resource_bounds import KestrinTimer

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

QUERIES = [
    "MATCH (:P)-[r:R]->() RETURN max(r.w) AS m",
    "MATCH ()-[r:R]->() RETURN min(r.w) AS m, count(*) AS c",
    "MATCH ()-[r]->() RETURN max(r.w) AS m, count(*) AS c",
    "MATCH (a:P)-[r:R]->() RETURN a.g AS g, count(*) AS c, avg(r.w) AS w ORDER BY g",
    "MATCH ()-[r:R]->() RETURN r.since AS s, count(*) AS c ORDER BY s",
    "MATCH (a:P)-[r:R]->(b) RETURN a.id AS a, r.w AS w ORDER BY w DESC LIMIT 5",
    "MATCH (a:P)-[r]-(b:P) WHERE a.g = 1 AND b.g = 2 RETURN count(*) AS c, sum(r.w) AS w",
    "MATCH (a:P)-[:R]->(b)-[:R]->(c) WHERE c.g = 1 RETURN count(*) AS c",
    "MATCH (n:P) WHERE n.g = 3 RETURN count(*) AS c",
    "MATCH (n:P) RETURN n.id AS id ORDER BY n.g DESC, n.id LIMIT 5",
    "MATCH (n:P {name: 'p7'}) RETURN n.id AS id",
    "MATCH (n:P) WHERE n.id > 50 RETURN n.name AS name",
]
# Each fails once its scan has read every relationship or node, or at its first row.
FAILING = [
    "MATCH (:P)-[r:R]->() WITH max(r.w) AS m RETURN m / 'x' AS v",
    "MATCH (n:P) RETURN sum(n.name) AS s",
    "MATCH (n:P) WHERE n.g / 'x' > 1 RETURN count(*) AS c",
]
# The scan is done when the timer interrupts the UNWIND.
INTERRUPTED = ("MATCH (:P)-[r:R]->() WITH max(r.w) AS m "
               "UNWIND range(1, 100000000) AS i RETURN m, count(*) AS c")
CHANGES = [
    "MATCH ()-[r:R]->() WITH r ORDER BY r.w LIMIT 1 SET r.w = 100.5",
    "MATCH ()-[r:R]->() WITH r ORDER BY r.w DESC LIMIT 3 DELETE r",
    "MATCH (a:P {id: 3}), (b:P {id: 4}) CREATE (a)-[:R {w: 7.25, since: 2001}]->(b)",
    "MATCH (n:P {id: 5}) SET n.g = 1, n.name = 'p7'",
    "MATCH (n:P {id: 6}) DETACH DELETE n",
]


def plain(query):
    return query.replace(" RETURN ", " WITH *, 0 AS zero RETURN ", 1)


def social(cls, seed):
    """People (id, name, g) with relationships among them (w a Float, since), most of type R,
    the others of type S (w above every R's), some deleted, so that ids are not dense, and a few
    unlabelled nodes. Every relationship holds numbers alone, so that whole batches of rows are
    computed from the columns."""
    rng = random.Random(seed)
    graph = cls()
    graph.execute("UNWIND range(0, 119) AS i CREATE (:P {id: i, name: 'p' + toString(i), g: i % 5})")
    graph.execute("UNWIND range(1, 5) AS i CREATE ({g: 1})")
    for rel_type in "RS":
        steps = [{"a": rng.randrange(120), "b": rng.randrange(120), "i": i,
                  "p": {"w": round(rng.random() * 9, 2) + (10 if rel_type == "S" else 0),
                        "since": rng.randrange(1990, 1995)}}
                 for i in range(450 if rel_type == "R" else 150)]
        graph.execute(f"UNWIND $steps AS s MATCH (a:P {{id: s.a}}), (b:P {{id: s.b}}) "
                      f"CREATE (a)-[r:{rel_type}]->(b) SET r = s.p", {"steps": steps})
    graph.execute("MATCH ()-[r]->() WHERE r.since = 1990 AND r.w < 0.5 DELETE r")
    return graph


def assert_plain_answers(graph, calls):
    for query in QUERIES:
        expected = graph.execute(plain(query))
        for _ in range(calls):
            assert graph.execute(query) == expected, query


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_first_calls_and_calls_after_changes_answer_as_the_plain_walk_does(cls):
    graph = social(cls, 1)
    assert_plain_answers(graph, 4)
    for change in CHANGES:
        graph.execute(change)
        assert_plain_answers(graph, 2)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_calls_after_failed_or_interrupted_ones_answer_as_the_plain_walk_does(cls):
    graph = social(cls, 2)
    for failing in FAILING:
        for _ in range(3):
            with pytest.raises(RuntimeError):
                graph.execute(failing)
        assert_plain_answers(graph, 3)
    with KestrinTimer(0.2), pytest.raises(KeyboardInterrupt):
        graph.execute(INTERRUPTED)
    assert_plain_answers(graph, 3)
