"""Parts with a variable-length step whose start node is walked while a later node is anchored
(looked up by property, pinned by id, bound by an earlier clause), and parts whose start node is
looked up while a later one is anchored, answer exactly what the plain walk answers: the same
rows, in the same order, and the same errors, on every store class, over random graphs with
cycles, self-loops, parallel relationships, deletions and values of mixed kinds.

The anchored form is matched by walking back from the anchor to the start nodes that reach it (or
keeping those of the nodes the start's lookup finds) and forwards over only the relationships met;
its count alone, from the anchor backwards. Each form runs
beside a twin whose anchor no shortcut serves: its WHERE reads the property or the id through an
expression (`[b.k][0]`), or a node bound before is compared after a `WITH *`."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from test_unlabelled_lookup import outcome

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# Stored values of mixed kinds, so that `a.k + 1` fails for some nodes.
VALUES = [0, 1, 1, 1.0, 2, "1", "a", True, None]
PROBES = [0, 1, 1.0, 2, "1", "a", 5]

PATTERNS = [
    "(a)-[r:R*]->(b {k: $v})",
    "(a)<-[r:R*2..]-(b {k: $v})",
    "(a)-[r*..3]-(b {k: $v})",
    "(a:A)-[r:R|S*0..]->(b {k: $v})",
    "(a)-[r:S*0..2]-(b:B {k: $v})",
    "(a)-[:R]->(m)-[r:R*1..2]->(b {k: $v})",
    "(a)-[r:R*..2]->(m)<-[:S]-(b {k: $v})",
    "(a)-[r:R*]-(m)-[:R*..2]->(b {k: $v})",
    "(a)-[r:R*..3]->(b {k: $v})-[:S]->(c)",
    # Starts looked up by property, narrowed to those that reach the anchor.
    "(a {g: $g})-[r:R]->(b {k: $v})",
    "(a:A {g: $g})-[r*..2]-(b {k: $v})",
    "(a {g: $g})<-[:S]-(m)-[r:R]->(b {k: $v})",
    "(a {g: $g})-[r:R*]->(b {k: $v})",
]
RESULTS = [
    "a.i AS a, b.i AS b, [x IN r | x.i] AS r",
    "a.i AS a, length(p) AS l, [n IN nodes(p) | n.i] AS ns",
    "a.k + 1 AS e, b.i AS b",
    "count(*) AS c",
]


def forms(pattern, result):
    """The anchored queries of `pattern` and their twins: by property entry, by the WHERE, by id
    and by a node bound before."""
    walked = pattern.replace(" {k: $v}", "")
    path = "p = " if "p)" in result else ""
    yield (f"MATCH {path}{pattern} RETURN {result}",
           f"MATCH {path}{walked} WHERE [b.k][0] = $v RETURN {result}")
    yield (f"MATCH {path}{walked} WHERE b.k = $v RETURN {result}",
           f"MATCH {path}{walked} WHERE [b.k][0] = $v RETURN {result}")
    yield (f"MATCH {path}{walked} WHERE id(b) = $id RETURN {result}",
           f"MATCH {path}{walked} WHERE [id(b)][0] = $id RETURN {result}")
    bound = walked.replace("(b", "(b2")
    yield (f"MATCH (b {{k: $v}}) MATCH {path}{walked} RETURN {result}",
           f"MATCH (b {{k: $v}}) MATCH {path}{bound} WITH * SKIP 0 WHERE b2 = b RETURN {result}")


FORMS = [pair for pattern in PATTERNS for result in RESULTS for pair in forms(pattern, result)] + [
    (f"MATCH (a)-[r:R]->(m)-[:R]->(b) WHERE a.g = $g AND b.k = $v RETURN {result}",
     f"MATCH (a)-[r:R]->(m)-[:R]->(b) WHERE a.g = $g AND [b.k][0] = $v RETURN {result}")
    for result in RESULTS if "p)" not in result
]


def random_graph(cls, rng):
    """A few nodes of mixed labels and values, with relationships (self-loops, parallel ones and
    cycles among them), some nodes and relationships deleted so that later ones reuse slots."""
    graph = cls()
    ids = []
    for i in range(rng.randint(2, 8)):
        properties = {"i": i, "g": rng.choice([0, 1])}
        if rng.random() < 0.85:
            properties["k"] = rng.choice(VALUES)
        ids.append(graph.create_node(rng.choice([[], ["A"], ["B"], ["A", "B"]]), properties))
    for r in range(rng.randint(0, 10)):
        start = rng.choice(ids)
        end = start if rng.random() < 0.1 else rng.choice(ids)
        graph.create_relationship(start, end, rng.choice(["R", "R", "S"]), {"i": r})
    if rng.random() < 0.5:
        graph.execute("MATCH (n) WHERE n.i = $i DETACH DELETE n", {"i": rng.randrange(8)})
        graph.execute("MATCH ()-[r]->() WHERE r.i % 5 = $m DELETE r", {"m": rng.randrange(5)})
        graph.execute("CREATE (:A {i: 9, k: 1})")
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_far_anchored_segments_answer_as_the_walk(cls):
    rng = random.Random(80)
    for _ in range(80):
        graph = random_graph(cls, rng)
        ids = [row["n"] for row in graph.execute("MATCH (n) RETURN id(n) AS n")]
        for anchored, walked in rng.sample(FORMS, 40):
            params = {"v": rng.choice(PROBES), "g": rng.choice([0, 1]),
                      "id": rng.choice(ids + [999])}
            assert outcome(graph, anchored, params) == outcome(graph, walked, params), \
                (anchored, params)
