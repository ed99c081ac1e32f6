"""Pattern predicates, EXISTS and pattern comprehensions with an anchor (a far node bound outside,
found by a property or by its id) answer exactly what a search from every start answers: the same
rows, in the same order, and the same errors, on every store class, over random graphs.

A start node that reaches none of the anchor's nodes is answered without a search. Each query is
compared with the same query whose expression no anchor serves: a predicate as
`EXISTS { MATCH pattern, (n) }` (a second part that the start's node always matches), a
comprehension as one from a fresh start `a` kept where `a = n`. The graphs hold relationships of
mixed types, self-loops, parallel relationships, values of mixed kinds (so that some conjuncts fail
for some rows) and deleted nodes; the outer rows bind the start and the anchor to nodes, to null
(OPTIONAL MATCH) and to deleted nodes; where a MATCH walks the start under a WHERE holding the
predicate, only the nodes that can satisfy it are walked; and the statements that delete nodes between rows show that
what the anchor found is not kept across a change.

A predicate whose every check but its anchor's is made walking back from the anchor is answered
true for a start that reaches it, without a search; and where a MATCH binds its start by id, it is
computed over a batch of ids beside the WHERE's other conjuncts (NOT, AND, OR). Those are compared
over scans of labels larger than a batch, with a hub whose list is longer than one, each query run
twice (a scan's batches come once the store's member list is made), and again after deletions.

A free step from the start (`(n)-[:R]->()`), which the store answers from its counts of each node's
relationships by type once it has been asked about enough nodes, answers as its reference after
every kind of change: creations, deletions, and calls that fail and are undone."""

import itertools
import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

VALUES = [0, 1, 1.0, 2, "a", True, [1, 2], None]

# Patterns from the start n, with the anchor that serves each: (pattern, WHERE of the pattern).
PATTERNS = [
    ("(n)-[:R]->(:B {k: 1})", None),
    ("(n)<-[:R|S]-(:A {k: $v})", None),
    ("(n)-[]-(m:A {k: 'a'})", None),
    ("(n)-[:S]->()-[:R]->(:B {k: 2})", None),
    ("(n)-[:R|T]->(m:B)<-[:S]-(:A {k: 1})", None),
    ("(n:A)-[:R]->(t)", None),
    ("(n)<-[]-(t)", None),
    ("(n)-[:S]-()-[]->(t)", None),
    ("(n)-[:R]->(m)", "id(m) = $id"),
    ("(n)-[:R|S]-(m)", "id(m) IN [$id, 1, 4] AND m.k IS NOT NULL"),
    ("(n)<-[r]-(m:B {k: 1})", "r.w > 0"),
]

# Rows binding n (and t, which the patterns naming t read); `{P}` is the expression.
CONTEXTS = [
    "MATCH (t:B) MATCH (n) WHERE {P} RETURN t.i AS t, n.i AS i",
    "MATCH (t:A) MATCH (n:B)-[r]-(x) WHERE {P} AND x.k <> 2 RETURN t.i AS t, n.i AS i, x.i AS x",
    "MATCH (t) MATCH (n:A) WHERE NOT {P} RETURN t.i AS t, n.i AS i",
    "MATCH (t:A) MATCH (n) WHERE n.k + 1 > 1 OR {P} RETURN t.i AS t, n.i AS i",
    "MATCH (t) MATCH (n) WHERE {P} AND n.k + 1 > 1 RETURN t.i AS t, n.i AS i",
    "MATCH (n) OPTIONAL MATCH (n)-[:S]->(t:A) RETURN n.i AS i, t.i AS t, {P} AS p",
    "MATCH (x) OPTIONAL MATCH (x)-[:S]->(n:B) WITH x AS t, n RETURN t.i AS t, {P} AS p",
    "MATCH (t:B), (n) WITH t, n ORDER BY n.i DESC RETURN t.i AS t, n.i AS i, {P} AS p",
]

# Statements that delete nodes while rows bound to them (or read by the anchor) are still to come.
DELETING = [
    "MATCH (t:A), (n) WITH t, n ORDER BY t.i, n.i DETACH DELETE t RETURN n.i AS i, {P} AS p",
    "MATCH (n), (t:B) WITH t, n ORDER BY n.i, t.i DETACH DELETE n RETURN t.i AS t, {P} AS p",
]


def predicate(pattern, where):
    """The predicate as an expression, and its reference: EXISTS over a second part `(n)`."""
    if where is None:
        return pattern, f"EXISTS {{ MATCH {pattern}, (n) }}"
    return (
        f"EXISTS {{ MATCH {pattern} WHERE {where} }}",
        f"EXISTS {{ MATCH {pattern}, (n) WHERE {where} }}",
    )


def comprehension(pattern, where):
    """A comprehension over the pattern, and its reference from a fresh start `a` that is n."""
    walked = pattern.replace("(n", "(a", 1)
    condition = f" WHERE {where}" if where else ""
    reference = f" WHERE a = n AND {where}" if where else " WHERE a = n"
    projection = " | [m.i, m.k + 1]" if "(m" in pattern else " | 1"
    return (
        f"[{pattern}{condition}{projection}]",
        f"[{walked}{reference}{projection}]",
    )


def outcome(graph, query, parameters):
    """The rows of `query` as (column, repr) pairs in column order, or its error's type and text."""
    try:
        return [
            [(key, repr(value)) for key, value in row.items()]
            for row in graph.execute(query, parameters)
        ]
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return type(error).__name__, str(error)


def assert_answers_alike(graph, context, expression, reference, parameters, calls=1):
    """`context` (a query with `{P}` in it) with the expression answers as with its reference,
    in each of `calls` calls."""
    expected = outcome(graph, context.replace("{P}", reference), parameters)
    for _ in range(calls):
        got = outcome(graph, context.replace("{P}", expression), parameters)
        assert got == expected, (context, expression)


def random_graph(cls, seed):
    """About 14 nodes and 30 relationships of three types, some nodes deleted again."""
    rng = random.Random(seed)
    graph = cls()
    ids = []
    for i in range(rng.randint(0, 14)):
        properties = {"i": i}
        if rng.random() < 0.8:
            properties["k"] = rng.choice(VALUES)
        ids.append(graph.create_node(rng.choice([["A"], ["B"], ["A", "B"], []]), properties))
    for _ in range(rng.randint(0, 30) if ids else 0):
        start = rng.choice(ids)
        end = start if rng.random() < 0.1 else rng.choice(ids)
        properties = {"w": rng.choice(VALUES)} if rng.random() < 0.7 else {}
        graph.create_relationship(start, end, rng.choice(["R", "R", "S", "T"]), properties)
    for _ in range(rng.randint(0, 2)):
        graph.execute("MATCH (n) WHERE n.i = $i DETACH DELETE n", {"i": rng.randrange(14)})
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_anchored_pattern_expressions_answer_as_every_search_does(cls):
    rng = random.Random(79)
    for round_ in range(30):
        seed = rng.randrange(1 << 30)
        graph = random_graph(cls, seed)
        parameters = {"v": rng.choice(VALUES), "id": rng.randrange(16)}
        for pattern, where in PATTERNS:
            for form in (predicate, comprehension):
                expression, reference = form(pattern, where)
                for context in CONTEXTS:
                    expected = outcome(graph, context.replace("{P}", reference), parameters)
                    got = outcome(graph, context.replace("{P}", expression), parameters)
                    assert got == expected, (round_, context, expression)
                if round_ % 3 == 0:
                    for context in DELETING:
                        expected = outcome(
                            random_graph(cls, seed), context.replace("{P}", reference), parameters
                        )
                        got = outcome(
                            random_graph(cls, seed), context.replace("{P}", expression), parameters
                        )
                        assert got == expected, (round_, context, expression)


# Predicates from the scanned node n: decided by their anchor (one step; several steps over types
# no two share; the anchor bound outside), and not (two steps that may take one relationship twice,
# a step of any type among several, a lookup by a value the store does not serve, the start itself
# as the anchor, steps after the anchor); and free steps of some types, read off the nodes' lists
# of mixed types.
SCANNED_PATTERNS = [
    "(n)-[:R]->()",
    "(n)<-[:S|T]-()",
    "(n)-[:R]->(:B {k: 1})",
    "(n)<-[:R|S]-(:A {k: $v})",
    "(n)-[]-(:A {k: 'a'})",
    "(n)-[:S]->()-[:R|T]->(:B {k: 2})",
    "(n)-[:R]->(:B)<-[:R]-(:A {k: 1})",
    "(n)-[:S]-()-[]->(:B {k: 1})",
    "(n)-[:R]->(:B {k: [1, 2]})",
    "(n)<-[:R]-(t)",
    "(n)-[:S]-(t)",
    "(n)-[:R]->(n)",
    "(n)-[:R]->(:B {k: 1})-[:S]->()",
    "(n)-[:S]->(t)<-[:R]-(:A)",
]

# Scans of n under a WHERE holding the predicate, counted or grouped (computed in batches where
# the rows allow), or returned row by row; t bound by an earlier clause, or null; and the
# predicate returned for each node, the hub among them.
SCANNED_CONTEXTS = [
    "MATCH (n:A) WHERE {P} RETURN count(*) AS c",
    "MATCH (n:A) WHERE NOT {P} RETURN count(*) AS c",
    "MATCH (n:A) WHERE NOT {P} RETURN n.i AS i",
    "MATCH (n:B) WHERE n.k >= 1 AND {P} RETURN n.i % 3 AS g, count(*) AS c",
    "MATCH (n:A) WHERE n.k + 1 > 1 AND NOT {P} RETURN count(*) AS c",
    "MATCH (t:B) WHERE t.i % 60 = 1 MATCH (n:A) WHERE NOT {P} OR n.i > 300 "
    "RETURN t.i AS t, count(*) AS c",
    "MATCH (n:A) WHERE {P} OR n.k = 1 RETURN count(*) AS c",
    "OPTIONAL MATCH (t:B) WHERE t.i IN [3, 4, 5] MATCH (n:A) WHERE NOT {P} "
    "RETURN t.i AS t, count(*) AS c",
    "MATCH (n:A) WHERE n.i >= 100 AND NOT {P} RETURN n.i AS i ORDER BY n.i DESC LIMIT 5",
    "MATCH (n) RETURN n.i AS i, {P} AS p",
]


def scanned_graph(cls, seed):
    """About 700 nodes, most labelled A (more than a batch), some B, and 2,500 relationships of
    three types, a quarter of them at one hub; parallel relationships and self-loops included."""
    rng = random.Random(seed)
    graph = cls()
    ids = []
    for i in range(rng.randint(600, 800)):
        properties = {"i": i, "k": rng.choice(VALUES)}
        ids.append(graph.create_node(rng.choice([["A"], ["A"], ["B"], ["A", "B"]]), properties))
    hub = rng.choice(ids)
    for _ in range(2500):
        start = rng.choice(ids)
        end = hub if rng.random() < 0.25 else start if rng.random() < 0.05 else rng.choice(ids)
        if rng.random() < 0.5:
            start, end = end, start
        graph.create_relationship(start, end, rng.choice(["R", "R", "S", "T"]), {})
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_scanned_starts_answer_as_every_search_does(cls):
    rng = random.Random(7901)
    for round_ in range(4):
        graph = scanned_graph(cls, rng.randrange(1 << 30))
        for pattern in SCANNED_PATTERNS:
            expression, reference = predicate(pattern, None)
            for context in SCANNED_CONTEXTS:
                parameters = {"v": rng.choice(VALUES)}
                assert_answers_alike(graph, context, expression, reference, parameters, calls=2)
        # Deleted between calls: the hub's neighbours change, and the answers with them.
        graph.execute("MATCH (n) WHERE n.i % 7 = $r DETACH DELETE n", {"r": round_})
        for pattern in SCANNED_PATTERNS[:6]:
            expression, reference = predicate(pattern, None)
            for context in SCANNED_CONTEXTS[:2]:
                assert_answers_alike(graph, context, expression, reference, {"v": 1})


# Free steps over lists of mixed types, in either direction and over type lists, the type U held by
# no relationship until a change makes one; the store answers them from its counts by type once
# they have asked about as many nodes as it holds, and keeps the counts current as the graph
# changes.
FREE_STEPS = [
    "(n)-[:R]->()",
    "(n)<-[:S]-()",
    "(n)-[:T]-()",
    "(n)-[:R|S]->()",
    "(n)<-[:R|T|U]-()",
    "(n)-[:U]->()",
]

# Scans of n, in batches where the rows allow, else row by row.
FREE_CONTEXTS = [
    "MATCH (n:A) WHERE {P} RETURN count(*) AS c",
    "MATCH (n) WHERE NOT {P} RETURN n.i AS i",
    "MATCH (n:B) WHERE n.k = 1 OR {P} RETURN n.i AS i",
    "MATCH (n) RETURN n.i AS i, {P} AS p",
    "MATCH (n:A) WHERE n.i > 2 AND {P} RETURN n.i % 4 AS g, count(*) AS c",
]

# Changes between the checks ($x, $y: node numbers): relationships created (parallel ones and
# self-loops among them, and to nodes created after the counts were made) and deleted, nodes
# deleted, and calls that change the graph and then fail, so that every change is undone.
FREE_CHANGES = [
    "MATCH (a {i: $x}), (b {i: $y}) CREATE (a)-[:R]->(b), (b)-[:S]->(b)",
    "MATCH (a {i: $x}), (b {i: $y}) CREATE (a)-[:U]->(b), (a)-[:T]->(b), (a)-[:T]->(b)",
    "CREATE (c:A {i: $x + 1000}) WITH c MATCH (b {i: $y}) CREATE (c)-[:R]->(b)<-[:T]-(c)",
    "MATCH ()-[r]->() WHERE id(r) % 3 = $x % 3 DELETE r",
    "MATCH ({i: $x})-[r]-() DELETE r",
    "MATCH (n {i: $x}) DETACH DELETE n",
    "MATCH (h {i: 0})-[r:R]->() DELETE r",
    "MATCH (a {i: $x}), (b {i: $y}) CREATE (a)-[:U]->(b)-[:R]->(a) WITH a RETURN 1 - 'a' AS z",
    "MATCH (n) WHERE n.i % 2 = $x % 2 DETACH DELETE n WITH count(*) AS c RETURN 1 - 'a' AS z",
]


def mixed_graph(cls, seed):
    """About 60 nodes with relationships of three types, and a hub (i = 0) with 300 outgoing R
    and 300 incoming S: more of one type than a node's count by type holds."""
    rng = random.Random(seed)
    graph = cls()
    ids = [
        graph.create_node(rng.choice([["A"], ["A"], ["B"], ["A", "B"], []]),
                          {"i": i, "k": rng.choice(VALUES)})
        for i in range(rng.randint(40, 80))
    ]
    for start, end in [(ids[0], rng.choice(ids)) for _ in range(300)]:
        graph.create_relationship(start, end, "R", {})
        graph.create_relationship(end, start, "S", {})
    for _ in range(rng.randint(0, 150)):
        start = rng.choice(ids)
        end = start if rng.random() < 0.1 else rng.choice(ids)
        graph.create_relationship(start, end, rng.choice(["R", "S", "T"]), {})
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_free_steps_follow_every_change(cls):
    rng = random.Random(7902)
    for _ in range(3):
        graph = mixed_graph(cls, rng.randrange(1 << 30))
        for change in [None] * 2 + rng.sample(FREE_CHANGES, len(FREE_CHANGES)):
            if change is not None:
                parameters = {"x": rng.randrange(80), "y": rng.randrange(80)}
                outcome(graph, change, parameters)
            for pattern in FREE_STEPS:
                reference = predicate(pattern, None)[1]
                for context, expression in itertools.product(
                    FREE_CONTEXTS, (pattern, f"EXISTS {{ MATCH {pattern} }}")
                ):
                    assert_answers_alike(graph, context, expression, reference, {})
