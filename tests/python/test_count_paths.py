"""Counts and groups answered without a row per match answer exactly what the rows give: the same
rows, in the same order, and the same errors, on every store class, over random graphs.

Each query is run as written, where the counting paths may take it (count(x) of a variable no row
leaves null as count(*), a degree per node read off its relationships, counts of whole chains),
beside the same query with a projection between its MATCH and its RETURN (`WITH *, 0 AS zero`),
after which every row is built and aggregated one by one. The graphs hold self-loops, parallel
relationships, missing properties, values of mixed kinds and deleted nodes and relationships.
The same comparison covers the nodes and relationships a match binds by id where nothing reads
them but their properties, and the relationships walked in store order (and computed in batches
from the node columns) for min, max and count, where a tie between values that differ or an error
must come out as the plain walk gives it."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# Property values of mixed kinds (a Boolean makes `n.k + 1` fail).
VALUES = [0, 1, 1, 2, 2.5, -1.0, "a", "", True, [1, 2], None]

# Relationship property values, with values that order equal yet differ.
WEIGHTS = VALUES[:-1] + [1.0, 0.0, -0.0, 2]

# (MATCH clauses, RETURN clause): run as `MATCH ... RETURN ...` and as
# `MATCH ... WITH *, 0 AS zero RETURN ...`.
QUERIES = [
    ("MATCH (n)", "RETURN count(n) AS c"),
    ("MATCH (n:A)", "RETURN count(n) AS c, count(*) AS s"),
    ("MATCH (n:A)", "RETURN n.k AS k, count(n) AS c"),
    ("MATCH ()-[r]->()", "RETURN count(r) AS c"),
    ("MATCH (a)-[r:R]-(b)", "RETURN count(r) AS c, count(a) AS ca, count(DISTINCT b) AS cb"),
    ("MATCH p = (a:A)-[:R]->()", "RETURN count(p) AS c, count(a.k) AS k"),
    ("MATCH (n:A) WHERE n.k >= 1", "RETURN count(*) AS c"),
    ("MATCH (n:A) WHERE n.k >= 1", "RETURN count(n.k) AS c, count(n) AS n"),
    ("OPTIONAL MATCH (n:B)-[r:S]->()", "RETURN count(r) AS c, count(n) AS cn"),
    ("MATCH (n)-[:R]->()", "RETURN n.k AS k, count(*) AS d ORDER BY d DESC, k LIMIT 5"),
    ("MATCH (n:A)-[:R|S]-()", "RETURN n.k AS k, n.i AS i, count(*) AS d"),
    ("MATCH (n)<-[:S]-()", "RETURN n.i AS i, count(n) AS d"),
    ("MATCH (n:B)-->()", "RETURN n.k AS k, count(*) AS d, n.k + 1 AS e"),
    ("MATCH (n:A)-[:R]-()", "RETURN DISTINCT count(*) AS d"),
    ("MATCH (n:A)-[:T]->()", "RETURN n.i AS i, count(*) AS d"),
    ("MATCH (n:A {k: 1})-[:R]->()", "RETURN n.i AS i, count(*) AS d"),
    ("MATCH (n:A)-[:R]->()", "WITH n.k AS k, count(*) AS d WHERE d > 1 RETURN k, d"),
    ("MATCH (:A)-[r:R]->()", "RETURN max(r.w) AS top, min(r.w) AS low, count(r) AS c"),
    ("MATCH (a:A)-[:R]->(b:A) WHERE a.k = b.k", "RETURN count(*) AS c"),
    ("MATCH (n:A) MATCH (n)-[:S]->()", "RETURN n.i AS i, count(n) AS c"),
    ("UNWIND [1, 2] AS x MATCH (n:B)-[:S]->()", "RETURN n.i AS i, count(*) AS c"),
    # Nodes bound by id where nothing reads them but their properties.
    ("MATCH (a)-[:R]->(b) WHERE b.k > a.k", "RETURN a.i AS i, b.i AS j ORDER BY i, j"),
    ("MATCH (a:A)-[r]->(b {k: a.k})", "RETURN b.i AS i, r.w AS w"),
    ("MATCH (a)-[:R]->(b)-[:S]->(c:B)", "RETURN a.k + b.k AS s, count(c.k) AS c"),
    ("MATCH (a:A), (b:B) WHERE a.k = b.k", "RETURN a.i AS i, b.i AS j"),
    ("MATCH (a)-[:R]->(b)", "RETURN a.i AS i, labels(b) AS l, b.k AS k"),
    ("MATCH (a)-[:R]-(b:A) WHERE id(a) = 3", "RETURN b.i AS i, b.k AS k ORDER BY k LIMIT 3"),
    # Relationships walked in store order: min, max and counts, ties between values that differ
    # (1 and 1.0, 0 and -0.0), errors, filters on both ends, both directions.
    ("MATCH ()-[r]->()", "RETURN max(r.w) AS top, min(r.w) AS low"),
    ("MATCH ()-[r:R]-()", "RETURN count(*) AS c, max(r.w) AS top"),
    ("MATCH (a)-[r:R|S]-(b)", "RETURN max(r.w) AS top, count(b.k) AS c, min(a.k) AS low"),
    ("MATCH (a:A)<-[r:S]-(b:B)", "RETURN min(r) AS r, max(a.i) AS i, count(DISTINCT r.w) AS d"),
    ("MATCH (a:A)-[r:R]->(b:A) WHERE a.k = b.k", "RETURN count(*) AS c, max(r.w) AS top"),
    ("MATCH (a {k: 1})-[r]->(b {k: 2.5})", "RETURN count(*) AS c, min(r.w) AS low"),
    ("MATCH (a {k: null})-[r]->(b:Z)", "RETURN count(*) AS c, max(r.w) AS top"),
    ("MATCH (a)-[r:R]->(b) WHERE r.w > a.k", "RETURN count(*) AS c, min(b.k) AS low"),
    ("MATCH (a)-[r]->(b) WHERE a.k + 1 > b.k", "RETURN count(*) AS c"),
    ("MATCH (a:A)-[:R]-(b:B) WHERE a.k + 1 > b.k", "RETURN count(*) AS c, max(b.k) AS top"),
    ("MATCH (a:A)<-[:R|S]-(b:A) WHERE a.k = b.k OR b.i > 3", "RETURN min(a.i * 2) AS low"),
    ("MATCH (a:B)-[:S]->(b:A) WHERE a.k IS NULL AND b.k <> 1", "RETURN count(b.k) AS c"),
    ("MATCH ()-[r:S]->(b)", "RETURN max(r.w + b.k) AS top"),
    ("MATCH (a)-[r]->(b)", "RETURN count(*) AS c, min(r.w * 2) AS low"),
    ("MATCH ()-[r:R]->()", "RETURN max(r.w) + 1 AS top ORDER BY top"),
    ("MATCH (a)-[r]->() WHERE 0 <= r.w < 2", "RETURN max(r.w) AS top, min(r.w) AS low"),
    ("MATCH (a)-[r]-() WHERE 0 <= a.k < 2", "RETURN max(a.k) AS top, min(a.k) AS low"),
    ("MATCH (a)-[r:T]->()", "RETURN max(r.w) AS top, count(*) AS c"),
    ("UNWIND [1, 2] AS x MATCH (a)-[r]->(b) WHERE r.w >= x", "RETURN max(r.w) AS top"),
    # Nodes and relationships counted by their ids where nothing else reads them.
    ("MATCH (a:A)-[r:R]->(b)", "RETURN count(DISTINCT b) AS c, count(DISTINCT a) AS d"),
    ("MATCH (a)-[r]-(b:B)", "RETURN a.k AS k, count(DISTINCT b) AS c, count(DISTINCT r) AS d"),
    ("MATCH (a:A)-[:R]->(b)-[:S]->(c)", "RETURN b.k AS k, count(DISTINCT c) AS c, count(a) AS d"),
    ("MATCH (a)-[r:R]->(b) WHERE a.k > 0", "RETURN count(DISTINCT r) AS c, collect(b.i) AS l"),
    # Chains counted in one pass over the relationships: off the table of the ends of the steps'
    # one type (or of every type), or their records where the steps' types differ.
    ("MATCH (a:A)-[:R]->(b:B)", "RETURN count(*) AS c"),
    ("MATCH (a)-[]-(b:A)", "RETURN count(*) AS c"),
    ("MATCH (a:A)-[:R]-(b)-[:R]->(c:B)", "RETURN count(*) AS c"),
    ("MATCH (a)<-[:S]-(b:A)-[:S]-(c)", "RETURN count(*) AS c"),
    ("MATCH (a:B)-->(b)<--(c:A)", "RETURN count(*) AS c"),
    ("MATCH (a:A)-[:R]->(b)-[:S]->(c)", "RETURN count(*) AS c"),
    ("MATCH (a:A)-[:Z]->(b)-[:Z]->(c)", "RETURN count(*) AS c"),
    # Chains counted from an end found by id or by property.
    ("MATCH (a)-[:R]->(b:A {k: 1})", "RETURN count(*) AS c"),
    ("MATCH (a:B)<-[:S]-(m)-[:R]-(b:A {k: 2})", "RETURN count(*) AS c"),
    ("MATCH (a)-[]-(m:B)<-[r]-(b) WHERE id(b) = 3", "RETURN count(*) AS c"),
    ("OPTIONAL MATCH (a)-[:R]->(b:B {k: 'a'})", "RETURN count(*) AS c"),
    ("MATCH (a:A)-[:R]->(b:A {k: 1})", "RETURN count(a.k) AS c"),
    ("MATCH (a:A)-[:R*1..3]->(b)", "RETURN a.i AS i, b.k AS k"),
    ("MATCH (a)-[r:R|S*0..2]-(b:B) WHERE b.k > a.k", "RETURN a.i AS i, size(r) AS n, b.i AS j"),
    ("MATCH (a)-[:R*1..2]->(b)-[:S]->(c)", "RETURN count(*) AS c, sum(c.i) AS s"),
    ("MATCH (a)-[:S*..3]-(b) WHERE id(a) = 2", "RETURN count(*) AS c"),
    ("MATCH (a:A)-[r:R*1..2]->(b)", "RETURN a.i AS i, r.w AS w"),
    # Paths of variable length counted: count(p) as count(*), the path left unbound.
    ("MATCH p = (a:A)-[:R*1..3]->(b)", "RETURN count(p) AS c"),
    ("MATCH p = (a)-[r:R|S*0..2]-(b:B) WHERE b.k > a.k", "RETURN count(p) AS c, count(*) AS s"),
    ("MATCH p = (a:B)-[:S*..2]->(b)-[:R]->(c {k: 1})", "RETURN count(p) AS c"),
    ("MATCH p = (a:A)-[:R*1..2]->(b) WHERE length(p) > 1", "RETURN count(p) AS c"),
    ("MATCH p = (a:A)-[*1..2]-(b), (c:B {k: size(nodes(p))})", "RETURN count(*) AS c"),
    ("OPTIONAL MATCH p = (a:B)-[:S*2..3]->(b:A)", "RETURN count(p) AS c, count(*) AS s"),
]


def outcome(graph, query):
    """The rows of `query` as (column, repr) pairs in column order (1 and 1.0, 0.0 and -0.0
    differ), or its error's type and text."""
    try:
        return [[(key, repr(value)) for key, value in row.items()] for row in graph.execute(query)]
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return type(error).__name__, str(error)


def random_graph(cls, rng, values=VALUES, weights=WEIGHTS):
    """About 25 nodes and 60 relationships (self-loops and parallel ones among them), some of
    each deleted again; the nodes' `k` drawn from `values`, the relationships' `w` from
    `weights`."""
    graph = cls()
    ids = []
    for i in range(rng.randint(0, 25)):
        labels = rng.choice([["A"], ["B"], ["A", "B"], []])
        properties = {"i": i}
        if rng.random() < 0.8:
            properties["k"] = rng.choice(values[:-1])
        ids.append(graph.create_node(labels, properties))
    for _ in range(rng.randint(0, 60) if ids else 0):
        start = rng.choice(ids)
        end = start if rng.random() < 0.1 else rng.choice(ids)
        properties = {"w": rng.choice(weights)} if rng.random() < 0.8 else {}
        graph.create_relationship(start, end, rng.choice(["R", "R", "S"]), properties)
    for _ in range(rng.randint(0, 3)):
        graph.execute("MATCH (n) WHERE n.i = $i DETACH DELETE n", {"i": rng.randrange(25)})
    graph.execute("MATCH ()-[r]->() WHERE r.w = $w DELETE r", {"w": rng.choice(VALUES)})
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_counting_paths_answer_as_the_rows_do(cls):
    rng = random.Random(67)
    for _ in range(25):
        graph = random_graph(cls, rng)
        for match, projection in QUERIES:
            rows = outcome(graph, f"{match} WITH *, 0 AS zero {projection}")
            # Three times: the second run reads the node columns the first asked for, the third
            # the table of relationship ends the second asked for.
            for _ in range(3):
                assert outcome(graph, f"{match} {projection}") == rows, (match, projection)


# Changes after which a relationship scan must not read what the store kept of the relationships
# before: each applied once, in turn, to one graph; the last two fail and are undone.
RELATIONSHIP_CHANGES = [
    "MATCH ()-[r]->() WITH r ORDER BY r.i LIMIT 1 SET r.w = 10",
    "MATCH ()-[r]->() WITH r ORDER BY r.i DESC LIMIT 1 REMOVE r.w",
    "MATCH (a)-[r]->() WITH a ORDER BY r.i LIMIT 1 CREATE (a)-[:R {w: -5, i: 9}]->(a)",
    "MATCH ()-[r {w: -5}]->() DELETE r",
    "MATCH ()-[r]->() WITH r ORDER BY r.i LIMIT 1 SET r = {w: 7, i: 0}",
    "MATCH ()-[r]->() WITH r ORDER BY r.i LIMIT 1 SET r += {w: 8}",
    "MATCH (n) WITH n ORDER BY n.i DESC LIMIT 1 DETACH DELETE n",
    "MATCH ()-[r]->() SET r.w = 100 WITH r RETURN r.w - 'x' AS e",
    "MATCH ()-[r]->() DELETE r WITH 1 AS x RETURN x - 'x' AS e",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_relationship_scans_follow_every_change_of_the_relationships(cls):
    graph = cls()
    ids = [graph.create_node(["A"], {"i": i, "k": i % 2}) for i in range(4)]
    for i, (a, b) in enumerate([(0, 1), (1, 2), (2, 2), (3, 0), (1, 3)]):
        graph.create_relationship(ids[a], ids[b], "R", {"w": i * 1.5, "i": i})
    match, projection = "MATCH (a:A)-[r:R]->(b)", "RETURN max(r.w) AS top, min(r.w) AS low"
    for change in [None] + RELATIONSHIP_CHANGES:
        if change is not None:
            outcome(graph, change)
        rows = outcome(graph, f"{match} WITH *, 0 AS zero {projection}")
        # Three times: the second run makes the columns the first asked for, the third the table
        # of relationship ends the second asked for.
        for _ in range(3):
            assert outcome(graph, f"{match} {projection}") == rows, change
