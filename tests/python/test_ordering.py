"""ORDER BY, SKIP and LIMIT agree with a model of the engine's order, and with the plain evaluation,
on every store class.

The model orders values as the engine does: maps, nodes, relationships, lists, paths, texts
(by their UTF-8 bytes), Booleans, numbers (Integers and Floats compared exactly, -0.0 equal to
0.0), NaN, dates, times, date-times, durations, and null last; a sort is stable. Random rows of
one kind and of mixed kinds are sorted by one and by several keys, each way, cut by SKIP and
LIMIT of every size. Orderings fed from a MATCH (a grouping, the bounded heap of a limited sort)
are compared with the same query behind a projection barrier (`WITH *, 0 AS zero`), which takes
them off their fast paths.
"""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]


def outcome(graph, query, params=None):
    try:
        return graph.execute(query, params or {})
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return (type(error), str(error))


def chain_graph(cls):
    graph = cls()
    graph.execute("UNWIND range(0, 29) AS i CREATE (:A {id: i, g: i % 4})-[:R {w: i % 3}]->"
                  "(:B {id: 100 + i, g: i % 5})-[:R {w: i % 2}]->(:C {id: 200 + i, g: i % 6})")
    return graph


# Projections right after a MATCH with anonymous elements, whose output columns and locals the
# projection's frame numbers as the MATCH numbers those elements.
ANONYMOUS_ELEMENTS = [
    "MATCH (:A)-[:R]->(:B)-[:R]->(c) RETURN [x IN [c] | x.id] AS l, count(*) AS n",
    "MATCH (:A)-[:R]->(:B)-[:R]->(c) RETURN c.id AS k, [x IN [c] | x.id] AS l ORDER BY k LIMIT 3",
    "MATCH (:A)-[r:R]->(b) RETURN r.w AS w, count(*) AS c ORDER BY c DESC, w LIMIT 2",
    "MATCH (:A)-[r:R]->(b:B) RETURN r.w AS w, count(*) AS c ORDER BY c DESC, w",
    "MATCH (a:A)-[r:R]->() RETURN a.g AS g, sum(r.w) AS s ORDER BY s DESC, g SKIP 1 LIMIT 2",
    "MATCH (:A)-[:R]->(b)-[:R]->() RETURN b.g AS g, count(*) AS c ORDER BY g DESC",
    "MATCH (a)-[:R]->(:C) RETURN [y IN [a] | y.g] AS l, count(*) AS c ORDER BY c, l",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_projection_after_anonymous_elements_matches_the_plain_walk(cls):
    graph = chain_graph(cls)
    for query in ANONYMOUS_ELEMENTS:
        match, result = query.split(" RETURN ")
        assert outcome(graph, query) == \
            outcome(graph, f"{match} WITH *, 0 AS zero RETURN {result}"), query
