"""Grouping, DISTINCT, count/collect(DISTINCT) and UNION agree with a small model of the grouping
identity, on every store class, over random rows.

The model keys a value by its kind and its contents: 1, 1.0 and true are three keys, every NaN is
one key, -0.0 and 0.0 are two, lists and maps compare item by item (maps in their keys' order).
Groups and distinct rows come out in order of first appearance. The rows are fed through UNWIND
(the row path) and read from node properties (where grouping keys and aggregate arguments are
computed a batch of nodes at a time); there the model groups the plain walk's own rows, and a
grouping whose key fails for some rows is compared with the same query behind a projection
barrier, errors included."""

import math
import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

NAN = float("nan")
VALUES = [None, 0, 1, 2, -1, 1.0, 0.0, -0.0, NAN, 2.5, True, False, "a", "", "1",
          [1, 2], [1.0, 2], [1, [2]], [], {"a": 1, "b": 2}, {"b": 2, "a": 1}, {"a": 1.0}, {}]
# Property values: the kinds a batch computes, and some it hands back to the row evaluator.
PROPERTIES = [None, 0, 1, 2, 1.0, -0.0, 0.0, NAN, 3, True, False, "a", [1], 7, 1]


def key(value):
    """The model of the grouping identity: equal exactly for the same key."""
    if value is None:
        return ("null",)
    if isinstance(value, bool):
        return ("bool", value)
    if isinstance(value, int):
        return ("int", value)
    if isinstance(value, float):
        return ("float", "NaN" if math.isnan(value) else value.hex())
    if isinstance(value, str):
        return ("text", value)
    if isinstance(value, list):
        return ("list", tuple(key(item) for item in value))
    if isinstance(value, dict):
        return ("map", tuple((name, key(item)) for name, item in value.items()))
    raise TypeError(value)


def rows_key(rows):
    return [tuple((column, key(value)) for column, value in row.items()) for row in rows]


def first_occurrences(values):
    seen, kept = set(), []
    for value in values:
        if key(value) not in seen:
            seen.add(key(value))
            kept.append(value)
    return kept


def grouped(rows, keys, fold):
    """{key columns..., **fold(rows of the group)} per group, in order of first appearance."""
    groups = {}
    for row in rows:
        groups.setdefault(tuple(key(row[k]) for k in keys), []).append(row)
    return [{**{k: members[0][k] for k in keys}, **fold(members)} for members in groups.values()]


def non_null(values):
    return [value for value in values if value is not None]


# (query over $rows, each a list [a, b, c]; the model over the rows as dicts a, b, c)
ROW_CASES = [
    ("UNWIND $rows AS r RETURN r[0] AS a, count(*) AS n",
     lambda rows: grouped(rows, ["a"], lambda g: {"n": len(g)})),
    ("UNWIND $rows AS r RETURN r[0] AS a, r[1] AS b, count(*) AS n, collect(r[2]) AS l",
     lambda rows: grouped(rows, ["a", "b"], lambda g: {
         "n": len(g), "l": non_null(row["c"] for row in g)})),
    ("UNWIND $rows AS r RETURN DISTINCT r[0] AS a, r[1] AS b",
     lambda rows: [{"a": a, "b": b} for a, b in
                   first_occurrences([[row["a"], row["b"]] for row in rows])]),
    ("UNWIND $rows AS r RETURN count(DISTINCT r[0]) AS n, collect(DISTINCT r[1]) AS l",
     lambda rows: [{"n": len(first_occurrences(non_null(row["a"] for row in rows))),
                    "l": first_occurrences(non_null(row["b"] for row in rows))}]),
    ("UNWIND $rows AS r WITH r[0] AS a, collect(DISTINCT r[2]) AS l, count(DISTINCT r[1]) AS n "
     "RETURN a, l, n",
     lambda rows: grouped(rows, ["a"], lambda g: {
         "l": first_occurrences(non_null(row["c"] for row in g)),
         "n": len(first_occurrences(non_null(row["b"] for row in g)))})),
    ("UNWIND $rows AS r RETURN r[0] AS a UNION UNWIND $rows AS r RETURN r[2] AS a",
     lambda rows: [{"a": a} for a in
                   first_occurrences([row["a"] for row in rows] + [row["c"] for row in rows])]),
    ("UNWIND $rows AS r RETURN r[0] AS a, r[1] AS b UNION UNWIND $rows AS r RETURN r[2] AS a, "
     "r[0] AS b",
     lambda rows: [{"a": a, "b": b} for a, b in first_occurrences(
         [[row["a"], row["b"]] for row in rows] + [[row["c"], row["a"]] for row in rows])]),
    ("UNWIND $rows AS r RETURN r[0] AS a, count(*) AS n UNION "
     "UNWIND $rows AS r RETURN r[1] AS a, count(*) AS n",
     lambda rows: [{"a": a, "n": n} for a, n in first_occurrences(
         [[g["a"], g["n"]] for g in grouped(rows, ["a"], lambda g: {"n": len(g)})] +
         [[g["b"], g["n"]] for g in grouped(rows, ["b"], lambda g: {"n": len(g)})])]),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_groups_of_random_rows_follow_the_model(cls):
    rng = random.Random(78)
    graph = cls()
    for _ in range(150):
        pool = rng.sample(VALUES, rng.randint(1, 8))
        rows = [[rng.choice(pool) for _ in range(3)] for _ in range(rng.randint(0, 40))]
        as_dicts = [dict(zip("abc", row)) for row in rows]
        for query, model in ROW_CASES:
            got = graph.execute(query, {"rows": rows})
            assert rows_key(got) == rows_key(model(as_dicts)), (query, rows)


def test_integer_keys_group_in_any_order():
    """Integer keys small and large, dense and sparse, negative and past every array, in random
    orders: a key seen while it was too far out for the array by value is found again after the
    array grows over it."""
    rng = random.Random(781)
    graph = Graph()
    for _ in range(60):
        spread = rng.choice([300, 1200, 5000, 2 ** 40])
        pool = [rng.randrange(-50, spread) for _ in range(rng.randint(1, 400))]
        keys = [rng.choice(pool) for _ in range(rng.randint(0, 900))]
        got = graph.execute("UNWIND $keys AS k RETURN k, count(*) AS n", {"keys": keys})
        assert got == grouped([{"k": k} for k in keys], ["k"], lambda g: {"n": len(g)})
    keys = [1000] + list(range(199)) + [1000]
    got = graph.execute("UNWIND $keys AS k RETURN k, count(*) AS n", {"keys": keys})
    assert got[0] == {"k": 1000, "n": 2} and len(got) == 200


def random_graph(cls, rng):
    graph = cls()
    count = rng.randint(0, 60)
    pool = rng.sample(PROPERTIES, rng.randint(1, 6))
    values = [rng.choice(pool) for _ in range(count)]
    graph.execute("UNWIND range(0, size($values) - 1) AS i "
                  "CREATE (n:A {i: i}) SET n.k = $values[i], n.w = $values[(i * 7) % size($values)]",
                  {"values": values or [None]})
    graph.execute("UNWIND range(0, $n) AS i CREATE (:B {k: i % 3})", {"n": rng.randint(0, 5)})
    graph.execute("MATCH (n:A) WHERE n.i % 5 = 3 DETACH DELETE n")
    graph.execute("MATCH (n:A) WHERE n.i % 4 = 1 SET n:B")
    return graph


# (grouping query, the plain walk's rows for it, the model over those rows)
GRAPH_CASES = [
    ("MATCH (n:A) RETURN n.k AS k, count(*) AS n, sum(n.i) AS s",
     "MATCH (n:A) RETURN n.k AS k, n.i AS i",
     lambda rows: grouped(rows, ["k"], lambda g: {"n": len(g), "s": sum(r["i"] for r in g)})),
    ("MATCH (n:A) WHERE n.i > 2 RETURN n.k AS k, count(DISTINCT n.w) AS d, collect(DISTINCT n.w) "
     "AS l", "MATCH (n:A) WHERE n.i > 2 RETURN n.k AS k, n.w AS w",
     lambda rows: grouped(rows, ["k"], lambda g: {
         "d": len(first_occurrences(non_null(r["w"] for r in g))),
         "l": first_occurrences(non_null(r["w"] for r in g))})),
    ("MATCH (n) RETURN labels(n) AS l, count(*) AS n", "MATCH (n) RETURN labels(n) AS l",
     lambda rows: grouped(rows, ["l"], lambda g: {"n": len(g)})),
    ("MATCH (n:A) WITH n, count(*) AS c RETURN n.i AS i, c", "MATCH (n:A) RETURN n.i AS i",
     lambda rows: [{"i": row["i"], "c": 1} for row in rows]),
    ("MATCH (n:A) RETURN DISTINCT n.k AS k, n.w AS w", "MATCH (n:A) RETURN n.k AS k, n.w AS w",
     lambda rows: [{"k": k, "w": w} for k, w in first_occurrences([[r["k"], r["w"]] for r in rows])]),
    ("MATCH (n) RETURN DISTINCT n.k AS k", "MATCH (n) RETURN n.k AS k",
     lambda rows: [{"k": k} for k in first_occurrences([r["k"] for r in rows])]),
    ("MATCH (n) RETURN n.w AS k UNION MATCH (n:B) RETURN n.k AS k",
     "MATCH (n) RETURN n.w AS k UNION ALL MATCH (n:B) RETURN n.k AS k",
     lambda rows: [{"k": k} for k in first_occurrences([r["k"] for r in rows])]),
]

# Groupings whose key or argument fails for some rows, against the plain walk.
FAILING = [
    ("MATCH (n:A)", "RETURN n.k % 3 AS k, count(*) AS n"),
    ("MATCH (n:A)", "RETURN n.k + n.w AS k, collect(DISTINCT n.i) AS l"),
    ("MATCH (n:A)", "RETURN n.i % 4 AS k, count(DISTINCT n.k * 2) AS d"),
    ("MATCH (n:A)", "RETURN n.k % 3 AS k, n.w AS w, count(*) AS n, sum(n.i) AS s"),
]


def outcome(graph, query):
    try:
        return rows_key(graph.execute(query))
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return (type(error), str(error))


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_groups_of_node_properties_follow_the_model(cls):
    rng = random.Random(780)
    for _ in range(60):
        graph = random_graph(cls, rng)
        for query, plain, model in GRAPH_CASES:
            assert rows_key(graph.execute(query)) == rows_key(model(graph.execute(plain))), query
        for match, result in FAILING:
            assert outcome(graph, f"{match} {result}") == \
                outcome(graph, f"{match} WITH *, 0 AS zero {result}"), result


def random_network(cls, rng, nodes):
    """Nodes of random label sets (none included) and mixed properties, relationships of two types
    with parallel ones and self-loops, then deletions and label changes."""
    graph = cls()
    pool = rng.sample(PROPERTIES, rng.randint(1, 6))
    labels = [rng.sample(["A", "B", "C"], rng.randint(0, 2)) for _ in range(nodes)]
    values = [rng.choice(pool) for _ in range(nodes)]
    graph.execute("UNWIND range(0, $n - 1) AS i CREATE (n {i: i}) SET n.k = $values[i], "
                  "n.w = $values[(i * 7) % $n] "
                  "FOREACH (l IN $labels[i] | FOREACH (_ IN CASE l WHEN 'A' THEN [1] END | SET n:A) "
                  "FOREACH (_ IN CASE l WHEN 'B' THEN [1] END | SET n:B) "
                  "FOREACH (_ IN CASE l WHEN 'C' THEN [1] END | SET n:C))",
                  {"n": max(nodes, 1), "values": values or [None], "labels": labels or [[]]})
    ends = [[rng.randrange(nodes), rng.randrange(nodes)] for _ in range(rng.randint(0, 3 * nodes))]
    if ends:
        graph.execute("UNWIND $ends AS e MATCH (a {i: e[0]}), (b {i: e[1]}) "
                      "CREATE (a)-[:R {w: e[0] % 3}]->(b) "
                      "FOREACH (_ IN CASE WHEN e[1] % 3 = 0 THEN [1] END | CREATE (b)-[:S]->(a))",
                      {"ends": ends})
    graph.execute("MATCH (n) WHERE n.i % 9 = 4 DETACH DELETE n")
    graph.execute("MATCH (n:B) WHERE n.i % 4 = 1 REMOVE n:B SET n:C")
    return graph


# Groupings streamed from a MATCH (node and relationship keys, labels(n), every aggregate, some
# failing for some rows), each against the same grouping behind a projection barrier.
STREAMED = [
    ("MATCH (n:A)", "RETURN n, count(*) AS c, sum(n.i) AS s"),
    ("MATCH (n)", "WITH n, count(*) AS c, collect(n.k) AS l RETURN n.i AS i, c, l"),
    ("MATCH (a)-[:R]->(b)", "RETURN b, count(*) AS c, collect(a.i) AS l"),
    ("MATCH (n)-[:R]->()", "RETURN n, count(*) AS c"),
    ("MATCH (n:A)<--()", "WITH n, count(*) AS c RETURN n.i AS i, c"),
    ("MATCH (a:A)-[:R]->(b)", "WITH b, count(*) AS d WHERE d > 1 RETURN b.i AS i, d"),
    ("MATCH (a)-[r]->(b:B)", "RETURN a, count(r) AS c, max(r.w) AS m"),
    ("MATCH (a)-[r]->(b)", "RETURN a, b, count(*) AS c"),
    ("MATCH (a)-[r:R]->(b:B)", "RETURN a.k AS k, b, r.w AS w, count(*) AS c, avg(a.w) AS v"),
    ("MATCH (a)-[r]->(b)", "RETURN r, count(*) AS c"),
    ("MATCH (a)<-[:R]-(b:A)", "RETURN a, sum(b.k) AS s, avg(b.w) AS v ORDER BY v, s"),
    ("MATCH (n:A) WHERE n.i > 3", "RETURN n, avg(n.k) AS a, min(n.k) AS lo, max(n.w) AS hi"),
    ("MATCH (n)", "RETURN labels(n) AS l, count(*) AS c, collect(n.i) AS i"),
    ("MATCH (n)-[:S]->()", "RETURN labels(n) AS l, count(DISTINCT n) AS c"),
    ("MATCH (n)", "RETURN n.i % 300 AS k, count(*) AS c, sum(n.k) AS s, avg(n.i) AS a, "
     "min(n.k) AS lo, max(n.k) AS hi, collect(n.w) AS l, count(DISTINCT n.k) AS d, "
     "stDev(n.i) AS sd, percentileCont(n.i, 0.5) AS p"),
    ("MATCH (n)", "WITH n.i AS k, count(*) AS c, sum(n.i) AS s RETURN count(*) AS g, sum(c) AS c, "
     "sum(s) AS s"),
    ("MATCH (n)", "RETURN DISTINCT n"),
    ("MATCH (n)", "RETURN DISTINCT n.k AS k, n.w AS w ORDER BY w, k"),
    ("MATCH (n)", "RETURN DISTINCT n.k % 2 AS k SKIP 1 LIMIT 2"),
    ("MATCH (n)", "WITH DISTINCT n.w AS w, labels(n) AS l WHERE w IS NOT NULL RETURN l, w"),
    ("MATCH (n)", "RETURN labels(n) AS l, n.k AS k, count(*) AS c"),
    ("MATCH (n)-[:R]->(m)", "RETURN labels(m) AS l, n.k AS k, count(*) AS c"),
    ("MATCH (n) WHERE n.w > 0", "RETURN labels(n) AS l, count(*) AS c"),
    ("MATCH (n)", "RETURN n.k AS k, n.w AS w UNION MATCH (m:A) RETURN m.w AS k, m.k AS w"),
    ("MATCH (n)", "RETURN n.k AS k ORDER BY n.i LIMIT 5 UNION MATCH (m:B) RETURN m.k AS k"),
    ("MATCH (n)", "RETURN labels(n) AS k, count(*) AS c UNION MATCH (m:C) RETURN m.k AS k, "
     "count(*) AS c"),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_streamed_groups_match_the_plain_walk(cls):
    rng = random.Random(7800)
    # Mostly small graphs, and a few of more groups than a batch holds.
    for nodes in [rng.randint(0, 40) for _ in range(40)] + [700, 1300]:
        graph = random_network(cls, rng, nodes)
        for change in range(2):
            for match, result in STREAMED:
                assert outcome(graph, f"{match} {result}") == \
                    outcome(graph, f"{match} WITH *, 0 AS zero {result}"), (match, result)
            # Labels removed and added between calls.
            graph.execute("MATCH (n) WHERE n.i % 3 = $c REMOVE n:A SET n:B", {"c": change})
            graph.execute("MATCH (n:C) WHERE n.i % 5 = $c SET n:A", {"c": change})


# Groupings and DISTINCT by the ids of a MATCH's nodes: (the MATCH, the clauses after it, with `{a}`
# and `{b}` standing for a grouped node, and the columns that hold one). Each is run with id(a) and
# id(b) there, and again with a and b, whose columns are then read as their ids: the same rows in
# the same order, nulls included. Both agree with the plain walk as well.
BY_ID = [
    ("MATCH (a)-[:R]->(b)", "RETURN {b} AS i, count(*) AS c", ["i"]),
    ("MATCH (a:A)-[:R]->(b)", "RETURN count(*) AS c, {b} AS i", ["i"]),
    ("MATCH (a)-[:R]->(b)", "WITH {b} AS i, count(*) AS c RETURN i, c", ["i"]),
    ("MATCH (a)-[:R]->(b)", "WITH {b} AS i, count(*) AS c RETURN count(*) AS g, sum(c) AS c", []),
    ("MATCH (a)-[:R]->(b)", "WITH {b} AS i, count(*) AS c WHERE c > 1 RETURN i, c", ["i"]),
    ("MATCH (a)<-[:R]-(b)", "RETURN {a} AS i, count(*) AS c", ["i"]),
    ("MATCH (a)-[:R]->(b)", "RETURN {a} AS i, count(*) AS c", ["i"]),
    ("MATCH (a)-[:R]->(b)", "WITH {a} AS i, count(*) AS c RETURN count(*) AS g, sum(c) AS c", []),
    ("MATCH (a)-[r]->(b)", "RETURN {b} AS i, count(*) AS c, sum(a.i) AS s", ["i"]),
    ("MATCH (a)-[:R]->(b)", "RETURN {b} AS i, count(*) AS c ORDER BY c DESC LIMIT 5", ["i"]),
    ("MATCH (a)-[:R]->(b)", "RETURN {a} AS i, {b} AS j, count(*) AS c", ["i", "j"]),
    ("MATCH (a)-[:R]->(b:B)", "RETURN a.k AS k, {b} AS i, count(*) AS c", ["i"]),
    ("MATCH (a)-[:R]->(b)", "RETURN DISTINCT {b} AS i", ["i"]),
    ("MATCH (a)-[:S]->(b)", "RETURN DISTINCT {a} AS i, {b} AS j", ["i", "j"]),
    ("MATCH (a)-[:R]->(b)", "WITH DISTINCT {b} AS i RETURN count(*) AS g", []),
    ("MATCH (a)-[:R]->(b)", "RETURN count(DISTINCT {b}) AS c", []),
    ("MATCH (a)", "RETURN {a} AS i, count(*) AS c", ["i"]),
    ("MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b:B)", "RETURN {b} AS i, count(*) AS c", ["i"]),
    ("MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b:B)",
     "WITH {b} AS i, count(*) AS c RETURN count(*) AS g, sum(c) AS c", []),
    ("MATCH (a) OPTIONAL MATCH (a)-[:S]->(b)", "RETURN {a} AS i, {b} AS j, count(*) AS c",
     ["i", "j"]),
    ("MATCH (a) OPTIONAL MATCH (a)-[:S]->(b)", "RETURN DISTINCT {b} AS i", ["i"]),
    ("UNWIND [1, 2] AS x MATCH (a)-[:R]->(b)", "RETURN {b} AS i, count(*) AS c", ["i"]),
    ("UNWIND [1, 2] AS x MATCH (a)-[:R]->(b)", "RETURN {a} AS i, count(*) AS c", ["i"]),
]


def node_ids(rows, columns):
    """`rows` with the nodes of `columns` read as their ids (a null stays null)."""
    return [{column: value["id"] if column in columns and value is not None else value
             for column, value in row.items()} for row in rows]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_groups_by_node_ids_match_groups_by_nodes(cls):
    rng = random.Random(7802)
    # Small graphs, and some of more nodes than a batch holds, whose relationships are scanned.
    for nodes in [rng.randint(0, 30) for _ in range(12)] + [900, 2500]:
        graph = random_network(cls, rng, nodes)
        for match, result, columns in BY_ID:
            by_id = result.format(a="id(a)", b="id(b)")
            got = outcome(graph, f"{match} {by_id}")
            by_node = graph.execute(f"{match} {result.format(a='a', b='b')}")
            assert got == rows_key(node_ids(by_node, columns)), (nodes, match, result)
            walked = outcome(graph, f"{match} WITH *, 0 AS zero {by_id}")
            assert got == walked, (nodes, match, result)


def integer_keys(rng, count):
    """Keys of many groups: Integers in dense runs with gaps, negatives and far ones, Floats
    between them, among the values an Integer must not be confused with (1.0, -0.0, NaN, true,
    null)."""
    start, keys = rng.choice([0, 200, 5000]), []
    for _ in range(count):
        pick = rng.random()
        if pick < 0.6:
            start += rng.choice([0, 1, 1, 2, 7, 300])
            keys.append(start)
        elif pick < 0.65:
            keys.append(-rng.randrange(1, 600))
        elif pick < 0.7:
            keys.append(start + 0.5)
        elif pick < 0.75:
            keys.append(rng.choice([2**62, -2**63, 2**63 - 1, 10**9]))
        else:
            keys.append(rng.choice([1.0, 0.0, -0.0, NAN, 2.5, True, False, None, 1, 0]))
    return keys


# Groupings of many keys, and groupings whose rows the next clause only counts, against the
# plain walk (errors included: a sum that refuses a value or overflows, one or two of them).
MANY_KEYS = [
    "RETURN n.k AS k, count(*) AS c, count(n.w) AS d, collect(n.i) AS l",
    "RETURN n.k AS k, count(DISTINCT n.w) AS d, sum(n.i) AS s, min(n.w) AS lo, max(n.k) AS hi",
    "RETURN n.i % 3 AS k, sum(n.w) AS s, count(DISTINCT n.k) AS d, collect(DISTINCT n.w) AS l",
    "RETURN n.k AS k, avg(n.w) AS a, sum(n.k) AS s",
    "RETURN n.w AS w, n.k AS k, n.i % 2 AS p, count(*) AS c, collect(n.i) AS l",
    "RETURN n.i % 5 AS k, sum(n.big) AS s, avg(n.big) AS a",
    "WITH n.k AS k, count(*) AS c RETURN count(*) AS g",
    "WITH n.k AS k, count(*) AS c SKIP 3 LIMIT 500 RETURN count(*) AS g",
    "WITH n.k AS k, min(n.w) AS m, collect(n.i) AS l, avg(n.k) AS a RETURN count(*) AS g",
    "WITH n.i % 4 AS k, sum(n.big) AS s RETURN count(*) AS g",
    "WITH n.k AS k, count(*) AS c WHERE c > 1 RETURN count(*) AS g",
    "WITH DISTINCT n.k AS k RETURN count(*) AS g",
    "WITH n, count(*) AS c RETURN count(*) AS g",
    "WITH n.k AS k, n.w AS w, count(*) AS c RETURN count(*) AS g",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_groups_of_many_keys_match_the_plain_walk(cls):
    rng = random.Random(7801)
    for count in [0, 30, 400, 1500, 12000]:
        graph = cls()
        keys = integer_keys(rng, count)
        weights = [rng.choice([None, 1, 2, 3.5, -0.0, NAN, 40, 41]) for _ in range(count)]
        if rng.random() < 0.5 and count:
            weights[rng.randrange(count)] = rng.choice([True, "a"])
        graph.execute("UNWIND range(0, size($keys) - 1) AS i "
                      "CREATE (n:A {i: i, big: CASE WHEN i % 5 = 1 THEN 4611686018427387904 END}) "
                      "SET n.k = $keys[i], n.w = $weights[i]",
                      {"keys": keys or [None], "weights": weights or [None]})
        graph.execute("MATCH (n:A) WHERE n.i % 7 = 2 DETACH DELETE n")
        for result in MANY_KEYS:
            got = outcome(graph, f"MATCH (n:A) {result}")
            assert got == outcome(graph, f"MATCH (n:A) WITH *, 0 AS zero {result}"), (count, result)
            # The rows counted, made in full.
            made = result.replace(" RETURN count(*)", " WITH *, 1 AS one RETURN count(*)")
            assert got == outcome(graph, f"MATCH (n:A) {made}"), (count, result)
        plain = graph.execute("MATCH (n:A) RETURN n.k AS k, n.i AS i")
        assert rows_key(graph.execute("MATCH (n:A) RETURN n.k AS k, count(*) AS n, sum(n.i) AS s")) \
            == rows_key(grouped(plain, ["k"], lambda g: {"n": len(g), "s": sum(r["i"] for r in g)}))
