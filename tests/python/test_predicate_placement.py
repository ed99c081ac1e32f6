"""Predicates placed where they filter most answer as the plain walk: the rows, their order and the
error raised.

A comma pattern whose parts share nothing is matched part by part, each part filtered by the
conjuncts of the WHERE that read it alone: the rows, their order and the error raised must be those
of the plain walk, which builds every combined row and computes the WHERE for it.

The plain walk is the same query with the WHERE given a last conjunct that reads two parts and is
always true: no part can take it, so the WHERE is computed row by row over the whole cross
product, and it keeps the rows and raises the errors the WHERE alone does. Random WHERE trees (AND, nested either
way, conjuncts that fail for some values, give null, give a falsy value that is no Boolean, or read
no part at all) run over random graphs with deleted nodes and values of mixed kinds, on every
store class.

A WHERE after a WITH right after a MATCH may filter in the MATCH, reading the items in place of
their aliases: compared with the same query with a projection between the MATCH and the WITH."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# Property values of mixed kinds: a Boolean or a list makes `x.k + 0` fail, a text makes
# `x.k > 0` null, 0 and '' are falsy without being false.
VALUES = [0, 1, 1, 2, 2.5, "a", "", "ab", True, False, [1], None]

# Patterns of two or three parts that share nothing, and the variables their conjuncts read.
PATTERNS = [
    ("(a:A), (b:A)", ["a", "b"]),
    ("(a), (b:B)", ["a", "b"]),
    ("(a:A), (b)-[:R]->(c)", ["a", "b", "c"]),
    ("(a:B)-[r]-(b), (c:A)", ["a", "b", "c"]),
    ("(a:A), (b:B), (c)", ["a", "b", "c"]),
    ("(a:B), (b:A:B)", ["a", "b"]),
    ("(a {k: 1}), (b:A)", ["a", "b"]),
    ("p = (a:A)-[:R*1..2]->(b), (c:B)", ["a", "b", "c"]),
]

CONJUNCTS = [
    "{x}.k + 0 = 1",
    "{x}.k + 0 > 0",
    "{x}.k > 0",
    "{x}.k",
    "{x}.k STARTS WITH 'a'",
    "{x}.k IS NULL",
    "{x}.k IN [1, 2.5, 'a']",
    "NOT {x}.k",
    "size({x}.k) > 0",
    "{x}.i % 2 = 0",
    "{x}.k = $v",
    "{x}:B",
]

UNOWNED = ["$v = 1", "$v", "1 / $z > 0", "true", "null"]


def conjunct(rng, variables):
    if rng.random() < 0.1:
        return rng.choice(UNOWNED)
    x = rng.choice(variables)
    text = rng.choice(CONJUNCTS).format(x=x)
    if rng.random() < 0.15:
        text = f"({text} OR {rng.choice(CONJUNCTS).format(x=x)})"
    return text


def where_tree(rng, variables, size):
    """An AND tree over `size` conjuncts, nested at random."""
    if size == 1:
        return conjunct(rng, variables)
    left = rng.randint(1, size - 1)
    return f"({where_tree(rng, variables, left)} AND {where_tree(rng, variables, size - left)})"


def outcome(graph, query, parameters):
    """The rows of `query` as (column, repr) pairs in column order, or its error's type and
    text."""
    try:
        rows = graph.execute(query, parameters)
        return [[(key, repr(value)) for key, value in row.items()] for row in rows]
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return type(error).__name__, str(error)


def random_graph(cls, rng):
    graph = cls()
    ids = []
    for i in range(rng.randint(0, 14)):
        properties = {"i": i}
        if rng.random() < 0.85:
            properties["k"] = rng.choice(VALUES)
        if properties.get("k", 0) is None:
            del properties["k"]
        ids.append(graph.create_node(rng.choice([["A"], ["B"], ["A", "B"], []]), properties))
    for _ in range(rng.randint(0, 20) if ids else 0):
        start = rng.choice(ids)
        end = start if rng.random() < 0.1 else rng.choice(ids)
        graph.create_relationship(start, end, rng.choice(["R", "S"]), {})
    for _ in range(rng.randint(0, 2)):
        graph.execute("MATCH (n) WHERE n.i = $i DETACH DELETE n", {"i": rng.randrange(14)})
    return graph


def returned(rng, variables):
    items = ", ".join(f"{x}.i AS {x}" for x in variables)
    return rng.choice(
        [f"RETURN {items}", f"RETURN {items} LIMIT 3", "RETURN count(*) AS c", f"RETURN {items}"]
    )


def assert_as_the_plain_walk(graph, match, where, projection, parameters, runs=1):
    """`match` WHERE `where` `projection` answers `runs` times as its plain twin."""
    twin = f"{match} WHERE ({where}) AND (a = b OR true) {projection}"
    plain = outcome(graph, twin, parameters)
    query = f"{match} WHERE {where} {projection}"
    for _ in range(runs):
        assert outcome(graph, query, parameters) == plain, query


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_parts_filtered_by_their_own_conjuncts_match_as_the_plain_walk(cls):
    rng = random.Random(77)
    for _ in range(40):
        graph = random_graph(cls, rng)
        for _ in range(40):
            pattern, variables = rng.choice(PATTERNS)
            where = where_tree(rng, variables, rng.randint(1, 5))
            projection = returned(rng, variables)
            parameters = {"v": rng.choice([1, None, "a", 0]), "z": rng.choice([0, 1])}
            head = rng.choice(["MATCH", "OPTIONAL MATCH", "UNWIND [1, 2] AS u MATCH"])
            assert_as_the_plain_walk(graph, f"{head} {pattern}", where, projection, parameters)


# A later part with many nodes, walked or looked up, has its conjuncts computed a batch of nodes at
# a time from the store's columns, which a second run of a query over the same label and key makes:
# each query runs twice. Some stretches of its nodes hold values of other kinds, so that some
# batches go row by row and a row's error is raised at its place.
WALKED_PARTS = ["(b:W)", "(b:W:V)", "(b)"]
WALKED_CONJUNCTS = [
    "b.k + 0 = $v",
    "b.k = $v",
    "b.k IN [1, 2, $v]",
    "b.k % 7 = 1",
    "b.k > 390",
    "b.k",
    "b.k * 2 > a.k",
    "b.x IS NULL",
    "NOT b.k < 3",
    "a.k = 1",
    "$v > 1",
]


def walked_graph(cls, rng):
    graph = cls()
    mixed = rng.random() < 0.7
    for i in range(rng.randint(0, 1300)):
        k = i % 400
        if mixed and i >= 520 and rng.random() < 0.03:
            k = rng.choice(["a", [1], 1.5, None, True, 0])
        properties = {"i": i} if k is None else {"i": i, "k": k}
        graph.create_node(["W", "V"] if i % 3 == 0 else ["W"], properties)
    for i in range(3):
        graph.create_node(["A"], {"i": i, "k": i})
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_part_computed_in_batches_of_nodes_matches_as_the_plain_walk(cls):
    rng = random.Random(79)
    for _ in range(3):
        graph = walked_graph(cls, rng)
        for _ in range(10):
            part = rng.choice(WALKED_PARTS)
            where = " AND ".join(rng.sample(WALKED_CONJUNCTS, rng.randint(1, 3)))
            projection = rng.choice(["RETURN a.i AS a, b.i AS b", "RETURN b.i AS b LIMIT 4",
                                     "RETURN count(*) AS c"])
            parameters = {"v": rng.choice([1, 2, 399, "a"])}
            assert_as_the_plain_walk(
                graph, f"MATCH (a:A), {part}", where, projection, parameters, runs=2
            )


# (query, its twin with a projection between the MATCH and the WITH); $v varies.
WITH_FILTERS = [
    "MATCH (n:A) {barrier}WITH n, n.k AS k WHERE k = $v RETURN n.i AS i, k",
    "MATCH (n) {barrier}WITH n.k AS k, n WHERE k + 0 > 1 RETURN n.i AS i",
    "MATCH (n:A) WHERE n.i > 2 {barrier}WITH n.k AS k, n.i AS i WHERE k > 1 RETURN i, k",
    "MATCH (n:A) WHERE n.k > 0 {barrier}WITH n.k AS k WHERE k + 1 > 2 RETURN k",
    "MATCH (n:A) WHERE n.k + 1 > 0 {barrier}WITH n.k AS k WHERE k = $v RETURN k",
    "MATCH (a)-[r]->(b) {barrier}WITH a, type(r) AS t, b.k AS k WHERE t = 'R' AND k IN [1, 2] "
    "RETURN a.i AS a, t, k",
    "MATCH (a:A), (b) {barrier}WITH a.k AS x, b.k AS y WHERE x + 0 = y RETURN x, y",
    "OPTIONAL MATCH (n:B) {barrier}WITH n.k AS k WHERE k IS NULL RETURN k",
    "UNWIND [1, 'a'] AS u MATCH (n:A) {barrier}WITH n, n.k AS k, u WHERE k = u RETURN n.i AS i, u",
    "MATCH (n:A) {barrier}WITH n.k + 1 AS k WHERE k > 1 RETURN k",
    "MATCH (n) {barrier}WITH n, n.k AS k WHERE k STARTS WITH 'a' RETURN n.i AS i LIMIT 2",
    "MATCH (n:A) {barrier}WITH n, labels(n) AS l WHERE size(l) > 1 RETURN n.i AS i",
    "MATCH (n:B) {barrier}WITH n.k AS k, n WHERE k > 0 AND size(k) > 0 RETURN n.i AS i",
    "MATCH (n) {barrier}WITH n.k AS k WHERE [x IN [k] WHERE x > 0] <> [] RETURN k",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_with_filter_moved_into_the_match_answers_as_the_plain_walk(cls):
    rng = random.Random(78)
    for _ in range(60):
        graph = random_graph(cls, rng)
        parameters = {"v": rng.choice([1, None, "a", 0, 2.5])}
        for query in WITH_FILTERS:
            plain = outcome(graph, query.format(barrier="WITH *, 0 AS zero "), parameters)
            assert outcome(graph, query.format(barrier=""), parameters) == plain, query
