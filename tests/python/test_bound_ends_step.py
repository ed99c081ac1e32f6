"""A step between two nodes already bound finds its relationships from the end with fewer of them,
yet answers exactly as the walk from the near end: the same relationships, in the same order, the
same errors, on every store class, over random graphs with hubs, parallel relationships and
self-loops.

MERGE is checked against a replay row by row: each row's relationships looked for from the near
end with the far node left unbound and compared by id (`id(x) + 0 = id(b)`, which nothing serves),
the relationship created where none is found; the merged rows, their order, and the relationships
created must agree. MATCH is checked against the same query with the far node unbound likewise."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# Property values of mixed kinds (a Boolean makes `n.k + 1` fail).
VALUES = [0, 1, 2, 2.5, "a", True, [1, 2]]

# (the step from `a` to the far node written `FAR`, created as): the MERGE and the replay's
# CREATE of a missing relationship (an undirected MERGE creates it left to right).
STEPS = [
    ("(a)-[r:R]->(FAR)", "(a)-[r:R]->(b)"),
    ("(a)<-[r:R]-(FAR)", "(a)<-[r:R]-(b)"),
    ("(a)-[r:R]-(FAR)", "(a)-[r:R]->(b)"),
    ("(a)-[r:S]-(FAR)", "(a)-[r:S]->(b)"),
    ("(a)-[r:R {w: 1}]->(FAR)", "(a)-[r:R {w: 1}]->(b)"),
    ("(a)<-[r:S {w: 'a'}]-(FAR)", "(a)<-[r:S {w: 'a'}]-(b)"),
]

# (MATCH of the step, RETURN): the far node `b` bound by the first MATCH, against the same with
# `(x)` unbound and `id(x) + 0 = id(b)`.
MATCHES = [
    ("(a)-[r:R]->(FAR)", "RETURN a.i AS a, b.i AS b, r.w AS w"),
    ("(a)-[r]-(FAR)", "RETURN a.i AS a, b.i AS b, type(r) AS t"),
    ("(a)<-[r:R|S]-(FAR:A)", "RETURN a.i AS a, b.i AS b, r.w AS w"),
    ("(a)-[r:R]-(FAR {k: a.k + 1})", "RETURN a.i AS a, b.i AS b, r.w AS w"),
    ("(a)-[r:S]->(FAR)-[q]->(c)", "RETURN a.i AS a, b.i AS b, c.i AS c, q.w AS w"),
    ("(a)-[r:R]->(FAR) WHERE r.w > 0", "RETURN a.i AS a, b.i AS b"),
]


def outcome(graph, query, parameters=None):
    """The rows of `query` as (column, repr) pairs in column order, or its error's type and
    text."""
    try:
        rows = graph.execute(query, parameters or {})
        return [[(key, repr(value)) for key, value in row.items()] for row in rows]
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return type(error).__name__, str(error)


def random_graph(cls, seed):
    """About 15 nodes, two of them hubs, and 60 relationships (self-loops and parallel ones among
    them), some of each deleted again."""
    rng = random.Random(seed)
    graph = cls()
    ids = []
    for i in range(rng.randint(1, 15)):
        properties = {"i": i}
        if rng.random() < 0.8:
            properties["k"] = rng.choice(VALUES)
        ids.append(graph.create_node(rng.choice([["A"], ["B"], []]), properties))
    hubs = ids[:2]
    for _ in range(rng.randint(0, 60)):
        start = rng.choice(hubs) if rng.random() < 0.5 else rng.choice(ids)
        end = rng.choice(ids) if rng.random() < 0.7 else rng.choice(hubs)
        if rng.random() < 0.1:
            end = start
        properties = {"w": rng.choice(VALUES)} if rng.random() < 0.8 else {}
        for _ in range(rng.choice([1, 1, 1, 2, 3])):
            graph.create_relationship(start, end, rng.choice(["R", "R", "S"]), properties)
    graph.execute("MATCH (n) WHERE n.i = $i DETACH DELETE n", {"i": rng.randrange(15)})
    graph.execute("MATCH ()-[r]->() WHERE r.w = $w DELETE r", {"w": rng.choice(VALUES)})
    return graph


def random_pairs(seed):
    rng = random.Random(seed)
    return [[rng.randrange(16), rng.randrange(16)] for _ in range(rng.randint(1, 12))]


def replayed_merge(graph, step, created_as, pairs):
    """The rows of `MERGE step` over `pairs`, row by row: found from `a` with the far node unbound,
    else created."""
    rows = []
    found = step.replace("FAR", "x") + " WHERE id(x) + 0 = id(b)"
    for a, b in pairs:
        parameters = {"a": a, "b": b}
        ends = "MATCH (a {i: $a}), (b {i: $b}) "
        matched = outcome(graph, f"{ends}MATCH {found} RETURN a.i AS a, b.i AS b, id(r) AS r",
                          parameters)
        if not matched:
            matched = outcome(graph, f"{ends}CREATE {created_as} RETURN a.i AS a, b.i AS b, "
                                     "id(r) AS r", parameters)
        rows += matched
    return rows


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_merge_between_bound_nodes_finds_as_from_the_near_end(cls):
    for seed in range(60):
        pairs = random_pairs(seed)
        for step, created_as in STEPS:
            merged = random_graph(cls, seed)
            replayed = random_graph(cls, seed)
            query = ("UNWIND $pairs AS p MATCH (a {i: p[0]}), (b {i: p[1]}) "
                     f"MERGE {step.replace('FAR', 'b')} RETURN a.i AS a, b.i AS b, id(r) AS r")
            assert outcome(merged, query, {"pairs": pairs}) == \
                replayed_merge(replayed, step, created_as, pairs), (seed, step)
            everything = "MATCH (a)-[r]->(b) RETURN a.i AS a, b.i AS b, id(r) AS r, r.w AS w"
            assert outcome(merged, everything) == outcome(replayed, everything), (seed, step)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_match_between_bound_nodes_finds_as_from_the_near_end(cls):
    for seed in range(150):
        graph = random_graph(cls, seed)
        for step, projection in MATCHES:
            bound = f"MATCH (a), (b) MATCH {step.replace('FAR', 'b')} {projection}"
            where = " AND " if " WHERE " in step else " WHERE "
            unbound = (f"MATCH (a), (b) MATCH {step.replace('FAR', 'x')}{where}id(x) + 0 = id(b) "
                       f"{projection}")
            assert outcome(graph, bound) == outcome(graph, unbound), (seed, step)
