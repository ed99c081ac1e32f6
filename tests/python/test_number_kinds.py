"""Arithmetic on properties (+, -, *, /, %, ^ and the signs), which fails for a value that is no
number and overflows for Integers too wide, keeps a lookup and lets a LIMIT stop early only while
the store holds nothing but numbers narrow enough under those keys: the same rows, in the same
order, and the same errors as the plain evaluation, on every store class, as values change kinds
and widths (up to the Integer limits), and back through failed writes that are undone.

Each query runs beside a twin no shortcut serves: every property it computes with read as
`[n.x][0]`, which proves nothing about the value."""

import random
import re

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from test_text_kinds import change
from test_unlabelled_lookup import outcome

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

LOWEST, HIGHEST = -2**63, 2**63 - 1
NARROW = [0, 1, -3, 7, 2.5, -0.5]
# Integers about the widths a sum, a difference or a product of two of them overflows at.
WIDE = [2**31, -2**32, 2**61, 2**62 - 1, 2**62, -2**62, HIGHEST, LOWEST, 1e300]
# Values that are no number.
OTHERS = ["7", True, [1]]
# Constants computed with: their widths decide what the reads may hold.
CONSTANTS = [0, 1, -1, 2, 2**31, 2**62, HIGHEST, LOWEST, 2.0, -0.0]

CONDITIONS = ["{x} + $c > 0", "{x} - $c <> 1", "{x} * $c >= 0", "-{x} < 5", "+{x} - {y} = 0",
              "{x} * {y} > 0", "{x} / $c < 3", "{x} % $c = 1", "{x} ^ 2 > 1.5",
              "({x} + 1) * 2 - {y} > 0"]


def plain(query):
    """`query` with the properties x and y read as `[v.x][0]`, which no proof holds."""
    return re.sub(r"\b([abnm])\.([xy])\b", r"[\1.\2][0]", query)


def condition(rng, node):
    return rng.choice(CONDITIONS).format(x=f"{node}.x", y=f"{node}.y")


def form(rng):
    """A query that computes with x and y where a proof of their values serves it."""
    return rng.choice([
        lambda: f"MATCH (n:P) WHERE n.k = $v AND {condition(rng, 'n')} RETURN n.i AS i",
        lambda: f"MATCH (n) WHERE {condition(rng, 'n')} AND $v = n.k RETURN n.i AS i",
        lambda: (f"MATCH (m)-[:R]->(n:P) WHERE n.k = $v AND {condition(rng, 'n')} "
                 f"RETURN m.i AS m"),
        lambda: f"MATCH (n:P) WHERE {condition(rng, 'n')} RETURN n.i AS i LIMIT $l",
        lambda: (f"MATCH (a:P), (b:Q) WHERE {condition(rng, 'b')} "
                 f"RETURN a.i AS a, b.i AS b LIMIT $l"),
        lambda: "MATCH (n:P) RETURN n.i AS i, n.x + $c AS s, n.x * n.y AS p LIMIT $l",
        lambda: "MATCH (n) OPTIONAL MATCH (n:P)-->() RETURN n.x + $c AS s LIMIT $l",
        lambda: "MATCH (n) RETURN -n.y AS m, n.x / $c AS d, n.x ^ n.y AS e LIMIT $l",
        lambda: (f"MATCH (n:Q) WITH n, n.x - $c AS d WHERE {condition(rng, 'n')} "
                 f"RETURN n.i AS i, d LIMIT $l"),
    ])()


def number(rng):
    return rng.choice(NARROW * 4 + WIDE + OTHERS)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_arithmetic_answers_as_the_plain_evaluation_as_kinds_change(cls):
    rng = random.Random(77)
    for _ in range(10):
        graph = cls()
        ids = []
        for i in range(12):
            labels = rng.choice([["P"], ["P"], ["Q"], ["P", "Q"], []])
            ids.append(graph.create_node(labels, {
                "i": i, "k": rng.choice([1, 2, 1.0]),
                "x": rng.choice(NARROW * 8 + WIDE + OTHERS), "y": rng.choice(NARROW)}))
        for _ in range(16):
            graph.create_relationship(rng.choice(ids), rng.choice(ids), "R", {})
        for _ in range(10):
            for _ in range(8):
                served = form(rng)
                params = {"v": rng.choice([1, 2, 1.0]), "c": rng.choice(CONSTANTS),
                          "l": rng.randint(0, 4)}
                assert outcome(graph, served, params) == outcome(graph, plain(served), params), \
                    (served, params)
            change(graph, rng, rng.choice("xy"), number)
