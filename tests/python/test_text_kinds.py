"""Calls that fail only for a property holding something other than a text (toUpper, toLower, trim,
ltrim, rtrim, reverse, size) keep a lookup and let a LIMIT stop early only while the store holds
nothing but texts under that key: the same rows, in the same order, and the same errors as the
plain evaluation, on every store class, as names change kinds, and back through failed writes
that are undone.

Each query runs beside a twin no shortcut serves: its key read as `[n.k][0]` (no lookup), or its
rows collected and unwound before the RETURN (no early stop)."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from test_unlabelled_lookup import outcome

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

NAMES = ["ann", "Ned", " nia ", "", "N"]
# Values that are no text, and make the calls fail.
OTHERS = [1, 2.5, True, [1, "n"]]
CALLS = ["toUpper({x}) STARTS WITH 'N'", "toLower({x}) = 'ned'", "trim({x}) = 'nia'",
         "size({x}) > 2", "reverse({x}) ENDS WITH 'n'", "ltrim({x}) <> rtrim({x})"]


def where_pair(match, where, result):
    """A MATCH with a WHERE, and its twin that reads `n.k` as `[n.k][0]`, which no lookup serves."""
    return (f"MATCH {match} WHERE {where} RETURN {result}",
            f"MATCH {match} WHERE {where.replace('n.k', '[n.k][0]')} RETURN {result}")


def limit_pair(match, items):
    """A RETURN of (expression, column) `items` with a LIMIT, and its twin that computes them for
    every row before the LIMIT."""
    result = ", ".join(f"{e} AS {c}" for e, c in items)
    unwound = ", ".join(f"row[{i}] AS {c}" for i, (_, c) in enumerate(items))
    return (f"MATCH {match} RETURN {result} LIMIT $l",
            f"MATCH {match} WITH collect([{', '.join(e for e, _ in items)}]) AS rows "
            f"UNWIND rows AS row RETURN {unwound} LIMIT $l")


FORMS = [
    where_pair(match, where.format(call=call.format(x="n.name")), "n.i AS i")
    for match in ["(n)", "(n:P)"] for call in CALLS
    for where in ["n.k = $v AND {call}", "{call} AND $v = n.k"]
] + [
    where_pair("(n:P)", f"{CALLS[0].format(x='n.name')} AND n.k IN $vs", "n.i AS i"),
    where_pair("(m)-[:R]->(n:P)", f"n.k = $v AND {CALLS[3].format(x='n.name')}", "m.i AS m"),
    limit_pair("(n:P)", [("toUpper(n.name)", "u")]),
    limit_pair("(n)", [("n.i", "i"), ("size(n.name)", "s")]),
    limit_pair("(n:P)-[:R]->(m)", [("trim(m.name)", "t"), ("toLower(n.name)", "l")]),
    limit_pair("(n:Q)", [("reverse(n.name)", "r"), ("n.name =~ 'n.*'", "m")]),
    # A node bound before an OPTIONAL MATCH keeps its value where the match fails, label or not.
    limit_pair("(n) OPTIONAL MATCH (n:P)", [("toUpper(n.name)", "u")]),
]


def change(graph, rng, key="name", draw=lambda rng: rng.choice(NAMES * 3 + OTHERS)):
    """The property `key` of a node set to a value `draw` gives (a text or another kind), removed,
    or set and undone by a failing query; a node labelled, deleted or made."""
    i = rng.randrange(12)
    value = draw(rng)
    query, params = rng.choice([
        (f"MATCH (n {{i: $i}}) SET n.{key} = $v", {"i": i, "v": value}),
        (f"MATCH (n {{i: $i}}) REMOVE n.{key}", {"i": i}),
        (f"MATCH (n {{i: $i}}) SET n.{key} = $v WITH n RETURN n.i - 'x'", {"i": i, "v": value}),
        (f"MATCH (n {{i: $i}}) SET n = {{i: $i, k: 1, {key}: $v}}", {"i": i, "v": value}),
        ("MATCH (n {i: $i}) SET n:P", {"i": i}),
        ("MATCH (n {i: $i}) DETACH DELETE n", {"i": i}),
        (f"CREATE (:P {{i: $i, k: 1, {key}: $v}})", {"i": i, "v": value}),
    ])
    try:
        graph.execute(query, params)
    except RuntimeError:
        pass


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_text_calls_answer_as_the_plain_evaluation_as_kinds_change(cls):
    rng = random.Random(81)
    for _ in range(12):
        graph = cls()
        ids = []
        for i in range(12):
            labels = rng.choice([["P"], ["P"], ["Q"], ["P", "Q"], []])
            ids.append(graph.create_node(labels, {"i": i, "k": rng.choice([1, 2, 1.0]),
                                                  "name": rng.choice(NAMES * 6 + OTHERS)}))
        for _ in range(16):
            graph.create_relationship(rng.choice(ids), rng.choice(ids), "R", {})
        for _ in range(10):
            for served, plain in rng.sample(FORMS, 8):
                params = {"v": rng.choice([1, 2, 1.0, "1"]), "vs": [1, 2], "l": rng.randint(0, 4)}
                assert outcome(graph, served, params) == outcome(graph, plain, params), \
                    (served, params)
            change(graph, rng)
