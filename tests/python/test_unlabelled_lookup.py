"""Nodes without a label found by property answer exactly what a walk of every node answers: the
same rows, in the same order (the store's node order, not its ids' once slots are reused), and
the same errors, on every store class, through random changes of every kind.

The store keeps a lookup over every node per key once a query has looked a key up without a label,
and from then on follows every change (a label added or removed leaves it as it is). Each check
runs the looked-up form of a query beside a twin that binds its nodes first and checks them after
a `WITH * SKIP 0` (a WHERE after a SKIP stays where it is written), where no lookup applies:
property entries, the WHERE's equalities, IN lists, ORs of them, ranges, prefixes, a label test in
the WHERE, the far end of a hop, both ends of a shortest path, and MERGE."""

import math
import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# Stored values of mixed kinds: equal across Integer and Float, texts, Booleans, lists; so that
# `n.k + 1` fails for some nodes and ranges meet values they cannot compare.
VALUES = [1, 1, 1.0, 0, -0.0, 2, 2.5, 3, "1", "a", "ab", "b", "", True, [1, 2], [1.0, 2]]
# Probes: every stored value, and values the lookup does not serve.
PROBES = VALUES + [None, math.nan, [1, None], {"k": 1}, 7]


def twin(match, where, result):
    """A MATCH with a WHERE, and its twin that checks the WHERE after a WITH * SKIP 0."""
    return (f"MATCH {match} WHERE {where} RETURN {result}",
            f"MATCH {match} WITH * SKIP 0 WHERE {where} RETURN {result}")


N = "n.i AS n"
AB = "a.i AS a, b.i AS b"
FORMS = [
    ("MATCH (n {k: $v}) RETURN n.i AS n", "MATCH (n) WITH n MATCH (n {k: $v}) RETURN n.i AS n"),
    ("MATCH (n {k: $v, j: 1}) RETURN n.i AS n",
     "MATCH (n) WITH n MATCH (n {k: $v, j: 1}) RETURN n.i AS n"),
    ("MATCH (n {k: $v})-[r]->(m) RETURN n.i AS n, r.i AS r, m.i AS m",
     "MATCH (n) WITH n MATCH (n {k: $v})-[r]->(m) RETURN n.i AS n, r.i AS r, m.i AS m"),
    twin("(n)", "n.k = $v", N),
    twin("(n)", "$v = n.k AND n.j = 1", N),
    twin("(n)", "n.k = $v AND n.k + 1 > 0", N),
    twin("(n)", "n.k + 1 > 0 AND n.k = $v", N),
    twin("(n)", "n:A AND n.k = $v", N),
    twin("(n)", "n.k = $v AND NOT n:B", N),
    twin("(n)", "n.k IN $vs", N),
    twin("(n)", "n.k IN [$v, 2, 'a']", N),
    twin("(n)", "n.k = $v OR n.k = 'a'", N),
    twin("(n)", "n.k = $v OR n.k IN [2, 'b']", N),
    twin("(n)", "n.k >= $v", N),
    twin("(n)", "n.k > $v AND n.k <= 3", N),
    twin("(n)", "$v > n.k AND n:A", N),
    twin("(n)", "n.k STARTS WITH 'a'", N),
    twin("(n)", "n.k STARTS WITH $v", N),
    twin("(a), (b)", "a.k = $v AND b.k = a.k", AB),
    twin("(a)-[r]->(b)", "b.k = $v", "a.i AS a, r.i AS r, b.i AS b"),
    twin("(a)-[:R]-(b)", "b.k IN $vs", AB),
    twin("(a:A)<-[:S]-(b)", "b.k = $v AND a.j = 1", AB),
    twin("(a)-[:R]->(m)-[:S]->(b)", "b.k = $v", "a.i AS a, m.i AS m, b.i AS b"),
    ("MATCH (a)-[:R]->(b {k: $v}) RETURN a.i AS a, b.i AS b",
     "MATCH (a)-[:R]->(b) WITH * MATCH (b {k: $v}) RETURN a.i AS a, b.i AS b"),
    ("MATCH (a)-[:R]->(b {k: $v}) RETURN count(*) AS c",
     "MATCH (a)-[:R]->(b) WITH * MATCH (b {k: $v}) RETURN count(*) AS c"),
    ("MATCH (a)-[:R*1..3]->(b {k: $v}) RETURN count(*) AS c",
     "MATCH (a)-[:R*1..3]->(b) WITH * MATCH (b {k: $v}) RETURN count(*) AS c"),
    twin("p = shortestPath((a)-[:R*]->(b))", "a.k = $v AND b.k = 2",
         "a.i AS a, b.i AS b, [x IN nodes(p) | x.i] AS p"),
    twin("p = shortestPath((a)-[*]-(b))", "a.k = 1 AND b.k IN $vs",
         "a.i AS a, b.i AS b, length(p) AS p"),
    ("RETURN EXISTS { MATCH (n) WHERE n.k = $v AND n:B } AS e",
     "RETURN EXISTS { MATCH (n) WITH n WHERE n.k = $v AND n:B } AS e"),
]

# MERGE finds its node as MATCH does; the twin's value is one no lookup serves (rand).
MERGE_PAIR = (
    "UNWIND [$v, 1, $v] AS v MERGE (n {k: head([v])}) RETURN n.i AS n, id(n) AS id",
    "UNWIND [$v, 1, $v] AS v MERGE (n {k: CASE WHEN rand() < 2 THEN v END}) "
    "RETURN n.i AS n, id(n) AS id",
)


def outcome(graph, query, params):
    """The rows of `query` as (column, repr) pairs in column order (1 and 1.0 differ), or its
    error's type and text."""
    try:
        return [[(key, repr(value)) for key, value in row.items()]
                for row in graph.execute(query, params)]
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return type(error).__name__, str(error)


def check(graph, rng):
    for looked_up, walked in FORMS:
        for value in rng.sample(PROBES, 6):
            params = {"v": value, "vs": rng.sample(PROBES, rng.randint(0, 4))}
            assert outcome(graph, looked_up, params) == outcome(graph, walked, params), \
                (looked_up, params)


def change(graph, rng):
    """One random change, by a query (some of which fail and are rolled back) or a direct call."""
    ids = [row["n"] for row in graph.execute("MATCH (n) RETURN id(n) AS n")]
    value = rng.choice(VALUES)
    some = rng.choice(ids) if ids else 0
    other = rng.choice(ids) if ids else 0
    labels = rng.choice([":A", ":B", ":A:B", ""])
    by_id = "MATCH (n) WHERE id(n) = $id "
    i = rng.randrange(1000)
    choices = [
        (f"CREATE (n{labels} {{k: $v, i: $i, j: $j}})", {"v": value, "i": i, "j": i % 2}),
        (f"CREATE (n{labels} {{i: $i}})", {"i": i}),
        (by_id + "SET n.k = $v", {"id": some, "v": value}),
        (by_id + "REMOVE n.k", {"id": some}),
        (by_id + "SET n = {i: $i, k: $v}", {"id": some, "v": value, "i": i}),
        (by_id + "SET n += {k: $v}", {"id": some, "v": value}),
        (by_id + "SET n:A", {"id": some}),
        (by_id + "REMOVE n:A", {"id": some}),
        (by_id + "REMOVE n:B", {"id": some}),
        (by_id + "DETACH DELETE n", {"id": some}),
        ("MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b CREATE (a)-[:R {i: $i}]->(b)",
         {"a": some, "b": other, "i": i}),
        ("MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b CREATE (a)-[:S {i: $i}]->(b)",
         {"a": some, "b": other, "i": i}),
        # Rolled back: the changes made before the failure are undone.
        (by_id + "SET n.k = $v, n:A WITH n RETURN n.k - 'x'", {"id": some, "v": value}),
        (by_id + "DETACH DELETE n WITH 1 AS one RETURN one - 'x'", {"id": some}),
        ("CREATE (:B {k: $v, i: $i}) WITH 1 AS one RETURN one - 'x'", {"v": value, "i": i}),
    ]
    if rng.random() < 0.1:
        graph.create_node(rng.choice([[], ["A"], ["B"]]), {"k": value, "i": i})
        return
    query, params = rng.choice(choices)
    try:
        graph.execute(query, params)
    except RuntimeError:
        pass


def random_graph(cls, rng):
    """About 30 nodes of mixed labels and values, some deleted so that later ones reuse slots, with
    relationships (self-loops and parallel ones among them)."""
    graph = cls()
    ids = []
    for i in range(rng.randint(5, 30)):
        properties = {"i": i, "j": i % 2}
        if rng.random() < 0.85:
            properties["k"] = rng.choice(VALUES)
        ids.append(graph.create_node(rng.choice([[], ["A"], ["B"], ["A", "B"]]), properties))
    for r in range(rng.randint(0, 50)):
        start = rng.choice(ids)
        end = start if rng.random() < 0.1 else rng.choice(ids)
        graph.create_relationship(start, end, rng.choice(["R", "R", "S"]), {"i": r})
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_unlabelled_lookups_answer_as_the_walk_through_random_changes(cls):
    rng = random.Random(77)
    for _ in range(4):
        graph = random_graph(cls, rng)
        check(graph, rng)  # makes the tables
        for _ in range(12):
            change(graph, rng)
            check(graph, rng)
        for value in PROBES:
            if isinstance(value, float) and math.isnan(value):
                continue
            params = {"v": value}
            assert outcome(graph, MERGE_PAIR[0], params) == outcome(graph, MERGE_PAIR[1], params)


# A range or prefix beside an equality on another key, with or without a label: the equality
# serves where it finds few nodes, else whichever finds fewer. j holds one of two values, so
# that each holds more nodes than a few, and k values of mixed kinds.
BESIDE_FORMS = [
    twin(match, where, N)
    for match in ["(n)", "(n:A)"]
    for where in ["n.j = $j AND n.k >= $v AND n.k < $w",
                  "n.k > $v AND n.j = $j",
                  "$w >= n.k AND n.j = $j AND n.i < 250",
                  "n.j = $j AND n.k STARTS WITH $v",
                  "n.j = $j AND n.k >= $v + 1",
                  "n.j = $j AND n.i = $v AND n.k <= $w"]
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_range_beside_an_equality_answers_as_the_walk(cls):
    rng = random.Random(78)
    graph = cls()
    for i in range(300):
        properties = {"i": i, "j": i % 2}
        if rng.random() < 0.9:
            properties["k"] = rng.choice(VALUES + list(range(4, 40)))
        graph.create_node(rng.choice([[], ["A"], ["A", "B"]]), properties)
    for _ in range(3):
        for looked_up, walked in BESIDE_FORMS:
            for _ in range(8):
                params = {"j": rng.choice([0, 1, 1.0, "1", None]), "v": rng.choice(PROBES),
                          "w": rng.choice(PROBES + [10, 30])}
                assert outcome(graph, looked_up, params) == outcome(graph, walked, params), \
                    (looked_up, params)
        graph.execute("MATCH (n) WHERE n.i % 7 = $r DETACH DELETE n", {"r": rng.randrange(7)})
        graph.execute("UNWIND range(1, 40) AS i CREATE (:A {i: 300 + i, j: i % 2, k: i})")


# An IN over a list an earlier clause bound: the lookup finds the nodes once per row, and the
# conjunct is not computed again for the nodes it found. The list holds values of mixed kinds,
# nulls, values the lookup does not serve, or is no list at all (the walk then raises the error);
# other conjuncts fail for some nodes, before or after the IN. A list of range() is one such too.
BOUND = "UNWIND $lists AS ks "
BOUND_LIST_FORMS = [
    (BOUND + f"MATCH {match} WHERE {where} RETURN {result}",
     BOUND + f"MATCH {match} WITH * SKIP 0 WHERE {where} RETURN {result}")
    for match, where, result in [
        ("(n)", "n.k IN ks", N),
        ("(n:A)", "n.k IN ks", N),
        ("(n)", "n.k IN ks AND n.k + 1 > 0", N),
        ("(n)", "n.j + 1 > 0 AND n.k IN ks AND n:B", N),
        ("(n:A)", "size(ks) > 1 AND n.k IN ks", N),
        ("(n)", "n.k IN ks AND n.i IN ks", N),
        ("(n)-[r]->(m)", "n.k IN ks AND m.j = 1", "n.i AS n, r.i AS r, m.i AS m"),
        ("(a), (b)", "b.k IN ks AND a.k IN ks AND a.i < b.i", AB),
        ("(a)-[:R]-(b)", "a.k IN ks AND b.k + 0 = a.k", AB),
        # range() fails for arguments that are no integers: the walk raises its error.
        ("(n)", "n.k IN range(ks[0], ks[1])", N),
        ("(n:A)", "n.k IN range(0, ks[0]) AND n.j = 1", N),
    ]
] + [
    ("WITH $lists[0] AS ks MATCH (n) WHERE n.k IN ks RETURN count(*) AS c",
     "WITH $lists[0] AS ks MATCH (n) WITH * SKIP 0 WHERE n.k IN ks RETURN count(*) AS c"),
    ("UNWIND $lists AS ks OPTIONAL MATCH (n:B) WHERE n.k IN ks RETURN ks, n.i AS n",
     "UNWIND $lists AS ks OPTIONAL MATCH (n:B) WHERE n.k IN CASE WHEN rand() < 2 THEN ks END "
     "RETURN ks, n.i AS n"),
    ("MATCH (m) WITH collect(m.k) AS ks MATCH (n) WHERE n.k IN ks RETURN n.i AS n",
     "MATCH (m) WITH collect(m.k) AS ks MATCH (n) WITH * SKIP 0 WHERE n.k IN ks RETURN n.i AS n"),
]


def some_list(rng):
    """A list bound by an earlier clause: mostly of stored values, sometimes not served, or no
    list at all."""
    if rng.random() < 0.1:
        return rng.choice([None, 1, "a", {"k": 1}])
    if rng.random() < 0.2:
        return [rng.randint(-1, 4), rng.randint(0, 4)]
    return rng.sample(PROBES, rng.randint(0, 5))


def check_through_changes(cls, rng, forms, params_of, graphs, rounds):
    """Each pair of `forms` answers alike, under parameters from `params_of(rng)`, on `graphs`
    random graphs through `rounds` random changes of each."""
    for _ in range(graphs):
        graph = random_graph(cls, rng)
        for _ in range(rounds):
            for served, walked in forms:
                params = params_of(rng)
                assert outcome(graph, served, params) == outcome(graph, walked, params), \
                    (served, params)
            change(graph, rng)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_in_a_bound_list_answers_as_the_walk_through_random_changes(cls):
    def lists(rng):
        return {"lists": [some_list(rng) for _ in range(rng.randint(1, 3))]}
    check_through_changes(cls, random.Random(79), BOUND_LIST_FORMS * 3, lists, 4, 8)


# A relationship bound by an earlier clause starts its part at its ends: the matches, their order
# and errors are those of the walk of every start node, which the twin keeps by matching a fresh
# relationship equal to the bound one, the rest of the WHERE after a WITH *.
BOUND_RELATIONSHIP_FORMS = [
    (f"{bind} MATCH {match.format(r='r')} {rest}",
     f"{bind} MATCH {match.format(r='q')} WHERE q = r WITH * SKIP 0 {rest}")
    for bind in ["MATCH ()-[r]->() WITH r",
                 "MATCH (x) OPTIONAL MATCH (x)-[r:S]->() WITH r",
                 "MATCH ()-[r]-() WITH r"]
    for match, rest in [
        ("(a)-[{r}]->(b)", "RETURN a.i AS a, r.i AS r, b.i AS b"),
        ("(a)<-[{r}]-(b)", "RETURN a.i AS a, b.i AS b"),
        ("(a)-[{r}]-(b)", "RETURN a.i AS a, b.i AS b"),
        ("(a:A)-[{r}:R]-(b:B)", "RETURN a.i AS a, b.i AS b"),
        ("(a {{j: 1}})-[{r}]-(b)-[s]->(c)", "RETURN a.i AS a, s.i AS s, c.i AS c"),
        ("(a)-[{r}]->(b), (c)-[s]->(a)", "RETURN a.i AS a, c.i AS c, s.i AS s"),
        ("(a)-[{r}]-(b)", "WHERE a.k + 1 > b.k RETURN a.i AS a, b.i AS b"),
        ("(a)-[{r}]->(b)", "RETURN count(*) AS c"),
    ]
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_bound_relationship_answers_as_the_walk_through_random_changes(cls):
    check_through_changes(cls, random.Random(80), BOUND_RELATIONSHIP_FORMS, lambda rng: {}, 6, 6)


# A typed first step starts at the ends of its types' relationships where they are few (T is rare;
# R and S are not), from tables of their ends kept until a relationship comes or goes, for the
# rest of the walk after its first go. The twin
# tests the type in the WHERE, the rest of it after a WITH *.
TYPED_FORMS = [
    (f"MATCH {match.format(t=':' + types)} {rest}",
     f"MATCH {match.format(t='')} WHERE type(q) IN {types.split('|')} WITH * SKIP 0 {rest}")
    for types in ["T", "T|S", "R"]
    for match, rest in [
        ("(a)-[q{t}]->(b)", "RETURN a.i AS a, q.i AS q, b.i AS b"),
        ("(a)<-[q{t}]-(b)", "RETURN a.i AS a, q.i AS q"),
        ("(a)-[q{t}]-(b)", "RETURN a.i AS a, q.i AS q, b.i AS b"),
        ("(a:A)-[q{t}]-(b:B)", "RETURN a.i AS a, b.i AS b"),
        ("(a {{j: 1}})-[q{t}]->(b)-[s]->(c)", "RETURN a.i AS a, s.i AS s, c.i AS c"),
        ("(c), (a)-[q{t}]-(b)", "RETURN a.i AS a, c.i AS c"),
        ("(a)-[q{t}]-(b)", "WHERE a.k + 1 > b.k RETURN a.i AS a, b.i AS b"),
        ("(a)-[q{t}]->(b)", "RETURN a.i AS a, b.i AS b LIMIT 2"),
    ]
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_typed_start_answers_as_the_walk_through_random_changes(cls):
    rng = random.Random(81)
    for _ in range(5):
        graph = random_graph(cls, rng)
        # More nodes than a walk's first go takes, so the typed ends serve the rest of it.
        graph.execute("UNWIND range(1, $n) AS i CREATE (:A {i: 200 + i, j: i % 2, k: i})",
                      {"n": rng.randint(0, 60)})
        ids = [row["n"] for row in graph.execute("MATCH (n) RETURN id(n) AS n")]
        for r in range(rng.randint(0, 4)):
            graph.create_relationship(rng.choice(ids), rng.choice(ids), "T", {"i": 100 + r})
        for _ in range(6):
            for _ in range(2):  # the second ask makes the tables
                for typed, walked in TYPED_FORMS:
                    assert outcome(graph, typed, {}) == outcome(graph, walked, {}), typed
            change(graph, rng)
