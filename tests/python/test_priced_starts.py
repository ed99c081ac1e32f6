"""Where a part starts and what anchors it are priced by the rows the store's lookups find: a far
node's filter or a union of lookups that keeps many nodes leaves the start walked (and the part
counted or scanned), one that keeps few is taken. Either way the rows, their order and the errors
are the plain walk's, on every store class, whatever the share a filter keeps and whichever end
the pattern is written from; the graph is large enough that both choices are made."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from test_planned_matches import opaque, outcome

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# Conditions on the node `x`, keeping from a few nodes to most of them.
FILTERS = [
    "x.age >= {v}",
    "x.age >= {v} AND x.age < {v} + 7",
    "x.g = 1 OR x.g = {g}",
    "x.g IN [1, {g}]",
    "(x.age > {v} AND x.g = 1) OR (x.age <= {v} AND x.g = {g})",
    "x.id = {v} OR x.id = {v} + 3",
    "x.name STARTS WITH 'p1'",
]
SHAPES = [
    "MATCH (a:P)-[:K]->(x) WHERE {c} RETURN count(*) AS c",
    "MATCH (x:P)<-[:K]-(a:P) WHERE {c} RETURN count(*) AS c",
    "MATCH (n:P)-[:K]->(x) WHERE {c} RETURN count(DISTINCT n) AS c",
    "MATCH (a:P)-[:K]->(x:P) WHERE {c} RETURN a.id AS a, x.id AS b",
    "MATCH (a:P)-[:K]->()-[:K]->(x) WHERE {c} RETURN a.id AS a, x.id AS b",
    "MATCH (x:P) WHERE {c} RETURN x.id AS x",
]


def social_graph(cls, rng, people):
    graph = cls()
    graph.execute("UNWIND $people AS p CREATE (:P {id: p[0], name: p[1], g: p[2], age: p[3]})",
                  {"people": [[i, f"p{i}", i % 10, rng.choice([rng.randrange(100), "x", None])]
                              for i in range(people)]})
    graph.execute("UNWIND $pairs AS pair MATCH (a:P {id: pair[0]}), (b:P {id: pair[1]}) "
                  "CREATE (a)-[:K]->(b)",
                  {"pairs": [[rng.randrange(people), rng.randrange(people)]
                             for _ in range(people * 4)]})
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_priced_starts_and_anchors_answer_as_the_walk(cls):
    rng = random.Random(33)
    graph = social_graph(cls, rng, 3000)
    for shape in SHAPES:
        for condition in FILTERS:
            for v, g in ((1, 2), (50, 5), (97, 9)):
                filled = condition.format(v=v, g=g)
                planned = shape.format(c=filled)
                plain = shape.format(c=opaque(filled, True))
                expected = outcome(graph, plain, {})
                # Twice: the second run reads the tables the first made.
                for _ in range(2):
                    assert outcome(graph, planned, {}) == expected, planned
