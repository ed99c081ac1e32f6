"""ORDER BY, SKIP and LIMIT agree with a model of the engine's order, and with the plain evaluation,
on every store class.

The model orders values as the engine does: lists, texts (by their UTF-8 bytes), Booleans,
numbers (Integers and Floats compared exactly, -0.0 equal to 0.0), NaN, and null last; a sort is
stable. Random rows of one kind and of mixed kinds are sorted by one and by several keys, each
way, cut by SKIP and LIMIT of every size, from UNWIND and from node properties. Temporal values
are sorted beside the same values wrapped in lists, which the general comparison orders.
Orderings fed from a MATCH (groupings, the top rows of a scan) are compared with the same query
behind a projection barrier (`WITH *, 0 AS zero`), which takes them off their fast paths, and a
grouping ordered in its RETURN with the same grouping ordered after a WITH.
"""

import functools
import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]
NAN = float("nan")
INF = float("inf")


def outcome(graph, query, params=None):
    try:
        return graph.execute(query, params or {})
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return (type(error), str(error))


def chain_graph(cls):
    graph = cls()
    graph.execute("UNWIND range(0, 29) AS i CREATE (:A {id: i, g: i % 4})-[:R {w: i % 3}]->"
                  "(:B {id: 100 + i, g: i % 5})-[:R {w: i % 2}]->(:C {id: 200 + i, g: i % 6})")
    return graph


# Projections right after a MATCH with anonymous elements, whose output columns and locals the
# projection's frame numbers as the MATCH numbers those elements.
ANONYMOUS_ELEMENTS = [
    "MATCH (:A)-[:R]->(:B)-[:R]->(c) RETURN [x IN [c] | x.id] AS l, count(*) AS n",
    "MATCH (:A)-[:R]->(:B)-[:R]->(c) RETURN c.id AS k, [x IN [c] | x.id] AS l ORDER BY k LIMIT 3",
    "MATCH (:A)-[r:R]->(b) RETURN r.w AS w, count(*) AS c ORDER BY c DESC, w LIMIT 2",
    "MATCH (:A)-[r:R]->(b:B) RETURN r.w AS w, count(*) AS c ORDER BY c DESC, w",
    "MATCH (a:A)-[r:R]->() RETURN a.g AS g, sum(r.w) AS s ORDER BY s DESC, g SKIP 1 LIMIT 2",
    "MATCH (:A)-[:R]->(b)-[:R]->() RETURN b.g AS g, count(*) AS c ORDER BY g DESC",
    "MATCH (a)-[:R]->(:C) RETURN [y IN [a] | y.g] AS l, count(*) AS c ORDER BY c, l",
    # The top rows of a scan in store order, ties kept in the walk's order.
    "MATCH (a:A)-[r:R]->(b) RETURN a.id AS i, b.id AS j ORDER BY r.w LIMIT 7",
    "MATCH (a)-[r:R]->(b:C) RETURN a.id AS i ORDER BY r.w DESC, b.g SKIP 3 LIMIT 9",
    "MATCH (a:B)<-[r:R]-(b) RETURN b.id AS i, a.id AS j ORDER BY a.g SKIP 25 LIMIT 3",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_projection_after_anonymous_elements_matches_the_plain_walk(cls):
    graph = chain_graph(cls)
    for query in ANONYMOUS_ELEMENTS:
        match, result = query.split(" RETURN ")
        assert outcome(graph, query) == \
            outcome(graph, f"{match} WITH *, 0 AS zero RETURN {result}"), query


# ---- the model of the engine's order ------------------------------------------------------------

def rank(value):
    if value is None:
        return 13
    if isinstance(value, bool):
        return 6
    if isinstance(value, (int, float)):
        return 8 if value != value else 7
    if isinstance(value, str):
        return 5
    if isinstance(value, list):
        return 3
    raise TypeError(value)


def compare(a, b):
    """The engine's order of two values: negative, zero or positive."""
    ra, rb = rank(a), rank(b)
    if ra != rb:
        return -1 if ra < rb else 1
    if ra in (8, 13):
        return 0
    if ra == 5:
        a, b = a.encode(), b.encode()
    if ra == 3:
        for x, y in zip(a, b):
            c = compare(x, y)
            if c:
                return c
        a, b = len(a), len(b)
    return (a > b) - (a < b)  # Integers against Floats exactly, -0.0 equal to 0.0


def model_order(rows, keys, skip, limit):
    """The numbers of `rows` (dicts) sorted stably by `keys` [(column, descending)], cut."""
    def by_keys(x, y):
        for column, descending in keys:
            c = compare(x[column], y[column])
            if c:
                return -c if descending else c
        return 0
    ordered = sorted(rows, key=functools.cmp_to_key(by_keys))
    end = None if limit is None else skip + limit
    return [row["i"] for row in ordered[skip:end]]


BIG = [2**63 - 1, -2**63, 2**53, 2**53 + 1, -2**53 - 1, 2**62]
FLOATS = [0.0, -0.0, 1.5, -2.25, NAN, NAN, INF, -INF, 1e300, -1e-300, 3.0]
TEXTS = ["", "a", "ab", "abc", "abd", "b", "prefix-", "prefix-1", "prefix-10", "prefix-2",
         "prefix-20xx", "préfixe", "prefix-\u00e9", "\u4e2d\u6587", "\U0010ffff", "Z", "z",
         "prefix-0123456789", "prefix-01234567890"]
# The kinds a key column holds: the fast paths take one kind alone (nulls among it), and a mix
# goes to the general comparison.
PROFILES = {
    "integers": lambda rng: rng.choice([rng.randint(-5, 5), rng.randint(-10**6, 10**6),
                                        rng.choice(BIG)]),
    "small integers": lambda rng: rng.randint(0, 3),
    "floats": lambda rng: rng.choice([rng.choice(FLOATS), rng.uniform(-10, 10)]),
    "numbers": lambda rng: rng.choice([rng.randint(-3, 3), rng.choice(FLOATS), 2**53]),
    "numbers past doubles": lambda rng: rng.choice([rng.choice(BIG), rng.choice(FLOATS),
                                                    float(2**53)]),
    "texts": lambda rng: rng.choice(TEXTS),
    "shared prefix": lambda rng: "same-long-prefix-" + rng.choice(TEXTS),
    "booleans": lambda rng: rng.choice([True, False]),
    "lists": lambda rng: [rng.randint(0, 2) for _ in range(rng.randint(0, 2))],
    "mixed": lambda rng: rng.choice([rng.randint(-2, 2), rng.choice(FLOATS), rng.choice(TEXTS),
                                     True, False, [rng.randint(0, 1)]]),
}


def random_column(rng, count):
    profile = PROFILES[rng.choice(sorted(PROFILES))]
    nulls = rng.choice([0, 0, 0.1, 0.5, 1])
    return [None if rng.random() < nulls else profile(rng) for _ in range(count)]


def random_rows(rng, count):
    columns = [random_column(rng, count) for _ in range(2)]
    return [{"i": i, "a": columns[0][i], "b": columns[1][i]} for i in range(count)]


def random_cut(rng, count):
    """SKIP and LIMIT: none, zero, within the rows and past their end."""
    skip = rng.choice([0, 0, 1, count // 2, count, count + 3])
    limit = rng.choice([None, 0, 1, 3, max(count // 3, 1), count + 5])
    return skip, limit


def order_text(keys):
    return ", ".join(f"{column}{' DESC' if descending else ''}" for column, descending in keys)


def random_keys(rng):
    return [(column, rng.random() < 0.5) for column in rng.choice([["a"], ["b"], ["a", "b"],
                                                                  ["b", "a"]])]


def cut_text(skip, limit):
    return (f" SKIP {skip}" if skip else "") + (f" LIMIT {limit}" if limit is not None else "")


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_sorted_rows_follow_the_model(cls):
    rng = random.Random(8100)
    graph = cls()
    for _ in range(400):
        count = rng.choice([0, 1, 2, 5, 40, 300])
        rows = random_rows(rng, count)
        keys = random_keys(rng)
        skip, limit = random_cut(rng, count)
        query = (f"UNWIND $rows AS r WITH r.i AS i, r.a AS a, r.b AS b RETURN i "
                 f"ORDER BY {order_text(keys)}{cut_text(skip, limit)}")
        got = [row["i"] for row in graph.execute(query, {"rows": rows})]
        assert got == model_order(rows, keys, skip, limit), (query, rows)


def node_graph(cls, rows):
    graph = cls()
    graph.execute("UNWIND $rows AS r CREATE (n:P {i: r.i}) SET n.a = r.a, n.b = r.b",
                  {"rows": rows})
    return graph


# Sorts of node properties: the top rows taken by their sort keys first (computed a batch of nodes
# at a time), the rows whose items are computed first, and a whole sort, each cut in every way.
NODE_SORTS = [
    "MATCH (n:P) RETURN n.i AS i ORDER BY {keys}{cut}",
    "MATCH (n:P) RETURN n.i * 1 AS i ORDER BY {keys}{cut}",
    "MATCH (n:P) WITH n.i AS i, n.a AS a, n.b AS b ORDER BY {keys}{cut} RETURN i",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_sorted_node_properties_follow_the_model(cls):
    rng = random.Random(8101)
    for _ in range(25):
        count = rng.choice([0, 3, 70, 200, 1500, 2500])
        rows = random_rows(rng, count)
        # A node holds no null property; a list property holds one kind of item.
        for row in rows:
            for column in ("a", "b"):
                if isinstance(row[column], list):
                    row[column] = None
        graph = node_graph(cls, rows)
        for _ in range(6):
            keys = random_keys(rng)
            skip, limit = random_cut(rng, count)
            if rng.random() < 0.5:  # the few rows a LIMIT keeps out of many
                skip, limit = rng.choice([0, 2]), rng.choice([1, 10])
            expected = model_order(rows, keys, skip, limit)
            for shape in NODE_SORTS:
                written = order_text([(c if "WITH" in shape else f"n.{c}", d) for c, d in keys])
                query = shape.format(keys=written, cut=cut_text(skip, limit))
                assert [row["i"] for row in graph.execute(query)] == expected, query


# Temporal values (and values of other kinds among them), made by the query.
TEMPORAL = [
    "date('2020-01-02')", "date('1999-12-31')", "date('2021-06-30')",
    "localtime('12:00')", "localtime('09:30:00.5')", "time('10:00+02:00')", "time('09:00+01:00')",
    "datetime('2020-01-01T00:00+01:00')", "datetime('2019-12-31T23:00Z')",
    "localdatetime('2020-01-01T10:00')", "localdatetime('2020-01-01T10:00:00.000001')",
    "duration('P1M')", "duration('P40D')", "duration('PT1S')", "null", "1", "'a'",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_sorted_temporal_values_match_the_general_comparison(cls):
    # A key wrapped in a list is compared as a list, by the general comparison of its item.
    rng = random.Random(8102)
    graph = cls()
    for _ in range(60):
        count = rng.choice([1, 5, 40, 200])
        kinds = rng.sample(TEMPORAL, rng.randint(1, 5))
        picks = [rng.randrange(len(kinds)) for _ in range(count)]
        values = "[" + ", ".join(kinds) + "]"
        skip, limit = random_cut(rng, count)
        direction = rng.choice(["", " DESC"])
        query = (f"UNWIND range(0, size($picks) - 1) AS i WITH i, $picks[i] AS p, {values} AS vs "
                 f"WITH i, vs[p] AS a "
                 f"RETURN i ORDER BY {{key}}{direction}{cut_text(skip, limit)}")
        fast = graph.execute(query.format(key="a"), {"picks": picks})
        general = graph.execute(query.format(key="[a]"), {"picks": picks})
        assert fast == general, query


# ---- grouped orderings ---------------------------------------------------------------------------

GROUPED = [
    ("MATCH (:A)-[r:R]->(b:B)", "r.w AS w, count(*) AS c", "c DESC, w"),
    ("MATCH (a:A)-[r:R]->()", "a.g AS g, sum(r.w) AS s, count(*) AS c", "s DESC, g"),
    ("MATCH (a)-[:R]->(b)", "b.g AS g, collect(a.id) AS l", "g DESC"),
    ("MATCH (a:A)-[:R]->(b)", "a, count(*) AS c", "c, a.id"),
    ("MATCH (a)-[r:R]->(b:C)", "b.g % 2 AS p, max(a.id) AS m, min(r.w) AS lo", "p, m DESC"),
    ("MATCH (n)", "labels(n) AS l, count(*) AS c", "c DESC, l"),
    ("MATCH (n)", "n.g AS g, count(*) AS c", "g DESC"),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_grouped_orderings_match_their_with_form(cls):
    graph = chain_graph(cls)
    for match, items, order in GROUPED:
        names = ", ".join(item.split(" AS ")[-1] if " AS " in item else item
                          for item in items.split(", "))
        for cut in ["", " LIMIT 3", " SKIP 2 LIMIT 2", " SKIP 100"]:
            direct = f"{match} RETURN {items} ORDER BY {order}{cut}"
            with_form = f"{match} WITH {items} RETURN {names} ORDER BY {order}{cut}"
            rows = outcome(graph, direct)
            assert rows == outcome(graph, with_form), direct
            # Rows only counted after the ordering.
            counted = f"{match} WITH {items} ORDER BY {order}{cut} RETURN count(*) AS n"
            assert graph.execute(counted) == [{"n": len(rows)}], counted
