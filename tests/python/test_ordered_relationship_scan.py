"""The top rows of a one-step match under ORDER BY ... LIMIT, and every row of one handed on one by
one, found by walking the relationships in store order, are exactly the plain walk's: the same rows
in the same order (rows whose sort keys tie come in the order the matcher finds them) and the same
errors, on every store class.

Random one-step patterns (every direction, labels or none, a property entry on the start), a
WHERE on either end or the relationship, one or two sort keys on any element, ascending or
descending, with SKIP and LIMIT and items other than the keys, over random graphs big enough for
several batches, with a hub whose lists are long, parallel relationships, self-loops, deletions,
and values that tie yet differ (1 and 1.0, 0.0 and -0.0), NaN, nulls, and kinds that make the
arithmetic of a key or a WHERE fail. Each query runs as written and beside the same query with a
projection between its MATCH and its RETURN (`WITH *, 0 AS zero`), after which every row is built
and ordered one by one."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from test_count_paths import outcome
from test_plain_walk_differential import plain_outcome

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

NAN = float("nan")
# Values per graph: numbers alone (batches computed), and numbers with other kinds (arithmetic
# fails for some rows; some batches go row by row).
NUMBERS = [0, 1, 1.0, 2, 0.0, -0.0, NAN, 2.5, -1]
KINDS = [NUMBERS, NUMBERS + ["a", True, [1]]]

LABELS = ["", ":A", ":B", ":A:B"]
TYPES = ["", ":R", ":S", ":R|S"]
DIRECTIONS = ["-{}->", "<-{}-", "-{}-"]
CONDITIONS = ["a.k >= 1", "b.k < 2", "a.k + 1 > 1", "b.i % 2 = 0", "r.w > 0", "r.w * 2 < 3",
              "a.k = b.k", "b.k IS NULL"]
KEYS = ["a.k", "b.k", "r.w", "b.i % 3", "a.k + 1", "r.w * 2", "a.i", "b.i"]


def random_graph(cls, rng, values):
    """About 60 nodes and 1,200 relationships, a fifth of them at one hub (either way), some
    parallel, some self-loops; a few nodes and relationships deleted again."""
    graph = cls()
    ids = []
    for i in range(60):
        properties = {"i": i}
        if rng.random() < 0.85:
            properties["k"] = rng.choice(values)
        ids.append(graph.create_node(rng.choice([["A"], ["B"], ["A", "B"], []]), properties))
    for i in range(1200):
        start, end = rng.choice(ids), rng.choice(ids)
        if rng.random() < 0.2:
            start, end = (ids[0], end) if rng.random() < 0.5 else (start, ids[0])
        elif rng.random() < 0.05:
            end = start
        properties = {"i": i}
        if rng.random() < 0.85:
            properties["w"] = rng.choice(values)
        graph.create_relationship(start, end, rng.choice(["R", "S"]), properties)
    for _ in range(3):
        graph.execute("MATCH (n) WHERE n.i = $i DETACH DELETE n", {"i": rng.randrange(1, 60)})
    graph.execute("MATCH ()-[r]->() WHERE r.i % 37 = $i DELETE r", {"i": rng.randrange(37)})
    return graph


def random_query(rng):
    """(MATCH clause, RETURN clause) of a random one-step pattern and top rows."""
    start = rng.choice(LABELS) + (" {k: 1}" if rng.random() < 0.1 else "")
    step = rng.choice(DIRECTIONS).format(f"[r{rng.choice(TYPES)}]")
    match = f"MATCH (a{start}){step}(b{rng.choice(LABELS)})"
    if rng.random() < 0.1:
        match = "UNWIND [1, 2] AS x " + match
    conditions = rng.sample(CONDITIONS, rng.choice([0, 0, 1, 2]))
    if conditions:
        match += " WHERE " + rng.choice([" AND ", " OR "]).join(conditions)
    keys = [f"{key}{rng.choice(['', ' DESC'])}" for key in rng.sample(KEYS, rng.choice([1, 2]))]
    skip = rng.choice(["", "", " SKIP 2"])
    limit = rng.choice([1, 3, 10, 40])
    return match, (f"RETURN a.i AS ai, b.i AS bi, r.i AS ri, b.k AS k ORDER BY {', '.join(keys)}"
                   f"{skip} LIMIT {limit}")


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_top_rows_of_a_step_answer_as_the_plain_walk_does(cls):
    rng = random.Random(7676)
    for g in range(10):
        graph = random_graph(cls, rng, KINDS[g % len(KINDS)])
        for _ in range(40):
            match, projection = random_query(rng)
            rows = outcome(graph, f"{match} WITH *, 0 AS zero {projection}")
            # Three times: the later runs read the columns and tables the earlier ones asked for.
            for _ in range(3):
                assert outcome(graph, f"{match} {projection}") == rows, (match, projection)


ROWS = ["RETURN a.i AS ai, b.i AS bi, r.i AS ri", "RETURN DISTINCT b.k AS k",
        "RETURN r.i AS ri, a.k + r.w AS s ORDER BY b.i", "RETURN a.i AS ai, r.w * 2 AS w",
        "RETURN b, a.i AS ai ORDER BY a.k", "RETURN r, b.i AS bi"]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_rows_of_a_step_handed_on_answer_as_the_plain_walk_does(cls):
    """Most of a graph's rows kept, or a few: the places of the rows' starts are counted along
    the label's walk once many rows are kept, those of the rows kept before asked again."""
    rng = random.Random(7677)
    for g in range(10):
        graph = random_graph(cls, rng, KINDS[g % len(KINDS)])
        for _ in range(20):
            match, _ = random_query(rng)
            query = f"{match} {rng.choice(ROWS)}"
            rows = plain_outcome(graph, query, {})
            for _ in range(2):
                assert outcome(graph, query) == rows, query


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_rows_of_a_filtered_step_kept_few_or_many_answer_as_the_plain_walk_does(cls):
    """Rows, and groups whose aggregates see the order of their rows (collect, a float sum),
    behind a filter on the relationship that keeps few of 8,000 rows, or many: the scan hands the
    few on in the walk's order and leaves the many to the walk."""
    graph = cls()
    graph.execute("UNWIND range(0, 399) AS i CREATE (:P {i: i, g: i % 7})")
    graph.execute("MATCH (a:P), (b:P) WHERE b.i = (a.i * 37 + 11) % 400 OR b.i = (a.i * 13 + 5) % 400 "
                  "OR b.i = (a.i + 1) % 400 "
                  "UNWIND range(1, 7) AS k CREATE (a)-[:R {w: (a.i * k + b.i) % 1000 / 10.0}]->(b)")
    for share in ["r.w > 99.5", "r.w > 90.0", "r.w > 5.0", "r.w > 50.0 AND b.g = 3"]:
        for projection in ["RETURN a.g AS g, collect(b.i) AS l, sum(r.w * 1.1) AS s",
                           "RETURN collect(r.w) AS l", "RETURN b.g AS g, avg(r.w) AS w ORDER BY g",
                           "RETURN a.i AS a, r.w AS w, b"]:
            query = f"MATCH (a:P)-[r:R]->(b) WHERE {share} {projection}"
            assert outcome(graph, query) == plain_outcome(graph, query, {}), query
