"""Start nodes found by a range, a prefix or an OR of equalities answer exactly what a walk of the
label answers: the same rows, in the same order, and the same errors, on every store class, through
random changes of every kind (undone ones included).

Each looked-up form runs beside its twin that binds the node first (`MATCH (n:A) WITH n WHERE ...`),
so no lookup applies there. Stored values mix every kind the engine orders and some it does not:
Integers and Floats around equal values and near 2^53, -0.0, NaN, texts sharing prefixes and
non-ASCII ones, dates, times, datetimes, Booleans, lists, and missing values."""

import math
import random
import re

import pytest

from test_property_lookup import CLASSES, change, outcome

VALUES = [1, 1, 1.0, 2, 2.5, 0, -0.0, -1, 3, 2**53, 2**53 + 1, float(2**53), -(2**53) - 1,
          math.nan, "p", "p1", "p12", "p123", "p12345678", "p123456789", "p2", "pé", "pée", "é",
          "", "q", "P1", True, [1, 2], [1], None]
# Temporal values, made by the queries (parameters take no temporal value); the same instant at two
# offsets, and values a nanosecond apart.
TEMPORALS = ["date('2020-01-01')", "date('2020-01-02')", "date('1999-12-31')",
             "datetime('2020-01-01T12:00:00Z')", "datetime('2020-01-01T12:00:00.000000005Z')",
             "datetime('2020-01-01T13:00:00+01:00')", "localdatetime('2020-01-01T12:00')",
             "localdatetime('2020-01-01T12:00:00.000000001')", "time('12:00+01:00')",
             "time('11:00Z')", "localtime('12:00')", "localtime('11:59:59.5')",
             "duration('P1D')"]
# Bounds: every stored value, values between them, and values no lookup serves.
BOUNDS = VALUES + [1.5, 2**53 - 1, float(2**53 + 2), -math.inf, math.inf, "p1234", {"k": 1},
                   False]
PREFIXES = ["p", "p1", "p12", "p1234567", "p12345678", "pé", "", "é", "P", "q", 1, None, [1]]
# Texts of temporal bounds, for `date($d)` and the like.
DATES = ["2020-01-01", "2020-01-02", "1999-12-31", "2021-06-01"]
DATETIMES = ["2020-01-01T12:00:00Z", "2020-01-01T12:00:00.000000001Z", "2020-01-01T11:59:59Z",
             "2020-01-01T13:00:00+01:00"]
LOCAL_DATETIMES = ["2020-01-01T12:00", "2020-01-01T12:00:00.000000001", "2019-01-01T00:00"]
TIMES = ["12:00+01:00", "11:00Z", "10:59:59.999999999Z", "12:00Z"]
LOCAL_TIMES = ["12:00", "11:59:59.5", "00:00"]

# (form, parameters): the form's WHERE as `{w}` over parameters lo, hi, p, a, b, l.
FORMS = [
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k >= $lo AND n.k < $hi"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k > $lo"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "$hi >= n.k"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "$lo <= n.k <= $hi"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k < $hi AND n.x IS NULL AND $lo < n.k"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k > abs($lo)"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k >= $lo AND n.k.x > 1"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k STARTS WITH $p"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k STARTS WITH $p AND n.k < $hi"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k = $a OR n.k = $b"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k = $a OR n.k IN $l OR $b = n.k"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k IN $l OR n.k = abs($a)"),
    ("MATCH (n:A:B)-[r]-(m) WHERE {w} RETURN id(n) AS n, id(r) AS r, id(m) AS m",
     "n.k > $lo AND n.k <= $hi"),
    ("MATCH (m:B), (n:A) WHERE {w} RETURN id(m) AS m, id(n) AS n", "n.k < $hi AND m.k = 1"),
    ("UNWIND [$lo, $hi] AS x MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k >= x"),
    ("MATCH (m:B) WITH m MATCH (n:A) WHERE {w} RETURN id(m) AS m, id(n) AS n", "n.k < m.k"),
    ("UNWIND [0, 1] AS i OPTIONAL MATCH (n:A) WHERE {w} RETURN i, id(n) AS n",
     "n.k STARTS WITH $p OR n.k >= $lo"),
    ("UNWIND [0, 1] AS i OPTIONAL MATCH (n:A) WHERE {w} RETURN i, id(n) AS n", "n.k < $hi"),
    ("MATCH (n:C) WHERE {w} RETURN id(n) AS n", "n.k > $lo"),
    ("MATCH (n:Z) WHERE {w} RETURN id(n) AS n", "n.k > abs($lo)"),
    ("RETURN EXISTS {{ MATCH (n:A) WHERE {w} }} AS e", "n.k <= $hi"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k >= date($d) AND n.k < date($d2)"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k > datetime($dt) OR n.k = $a"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k >= datetime($dt)"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "localdatetime($ldt) >= n.k"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k < time($t)"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k <= localtime($lt) AND n.k > $lo"),
    # Beside conjuncts that cannot fail, guards computed before the lookup, text tests, and values
    # read from an earlier part.
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k >= $lo AND NOT n:B AND n.x IS NULL"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "(n.k = $a OR n.k = $b) AND $lo + 1 > 0"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k STARTS WITH $p AND n.k =~ 'p1.*'"),
    ("MATCH (n:A) WHERE {w} RETURN id(n) AS n", "n.k < $hi AND n.k =~ '.*'"),
    ("MATCH (m:B), (n:A) WHERE {w} RETURN id(m) AS m, id(n) AS n", "n.k > m.k AND n.k <= 3"),
    ("MATCH (m:B), (n:A) WHERE {w} RETURN id(m) AS m, id(n) AS n",
     "n.k = m.k OR n.k IN [2, 'p1', m.k]"),
]


def twin(form, where):
    """The form looked up, and the same form walked: each parameter computed afresh for each node
    (rand), or, where the values are the row's, the node filtered after its MATCH."""
    looked_up = form.format(w=where)
    if "$" in where:
        walked = form.format(w=re.sub(r"\$(\w+)", r"CASE WHEN rand() < 2 THEN $\1 END", where))
    else:
        walked = looked_up.replace("(n:A) WHERE", "(n:A) WITH * SKIP 0 WHERE", 1)
    assert walked != looked_up
    return looked_up, walked


PAIRS = [twin(form, where) for form, where in FORMS]


def random_parameters(rng):
    return {"lo": rng.choice(BOUNDS), "hi": rng.choice(BOUNDS), "p": rng.choice(PREFIXES),
            "a": rng.choice(BOUNDS), "b": rng.choice(BOUNDS),
            "l": rng.choice([None, [], [rng.choice(VALUES), rng.choice(BOUNDS)], 5]),
            "d": rng.choice(DATES), "d2": rng.choice(DATES), "dt": rng.choice(DATETIMES),
            "ldt": rng.choice(LOCAL_DATETIMES), "t": rng.choice(TIMES), "lt": rng.choice(LOCAL_TIMES)}


def check(graph, rng):
    for _ in range(3):
        params = random_parameters(rng)
        for looked_up, walked in PAIRS:
            assert outcome(graph, looked_up, params) == outcome(graph, walked, params), \
                (looked_up, params)


def set_temporal(graph, rng):
    """A temporal value given to a random node, now and then undone."""
    fail = " WITH n RETURN n.k - 'x'" if rng.random() < 0.3 else ""
    outcome(graph, f"MATCH (n) WITH n SKIP $skip LIMIT 1 SET n.k = {rng.choice(TEMPORALS)}" + fail,
            {"skip": rng.randrange(40)})


def random_graph(cls, rng):
    """A graph of 40 nodes labelled A, B or both, most of them with a random value of k, and some
    relationships."""
    graph = cls()
    for _ in range(40):
        labels = rng.choice([["A"], ["A", "B"], ["B"], ["A"]])
        value = rng.choice(VALUES)
        graph.create_node(labels, {"k": value} if value is not None else {})
    for _ in range(12):
        set_temporal(graph, rng)
    graph.execute("MATCH (a), (b) WHERE (id(a) * 7 + id(b)) % 13 = 0 CREATE (a)-[:R]->(b)")
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_ranges_prefixes_and_alternatives_answer_as_the_label_walk(cls):
    rng = random.Random(68)
    graph = random_graph(cls, rng)
    for _ in range(40):
        check(graph, rng)
        if rng.random() < 0.25:
            set_temporal(graph, rng)
        else:
            change(graph, rng, [value for value in VALUES if value is not None])

# Enough nodes under one label for the ordered lookup to split its blocks of entries and empty
# them again as values change, and for ranges that pass too many of them to walk the label.
LARGE_FORMS = [
    ("MATCH (n:A) WHERE n.k >= $lo AND n.k < $hi RETURN id(n) AS n",
     "MATCH (n:A) WITH n WHERE n.k >= $lo AND n.k < $hi RETURN id(n) AS n"),
    ("MATCH (n:A) WHERE n.k STARTS WITH $p RETURN id(n) AS n",
     "MATCH (n:A) WITH n WHERE n.k STARTS WITH $p RETURN id(n) AS n"),
    # Projections that take the rows in batches where the lookup passes too many nodes.
    ("MATCH (n:A) WHERE n.k >= $lo AND n.k < $hi RETURN n.k AS k ORDER BY k DESC LIMIT 7",
     "MATCH (n:A) WITH n WHERE n.k >= $lo AND n.k < $hi RETURN n.k AS k ORDER BY k DESC LIMIT 7"),
    ("MATCH (n:A) WHERE n.k STARTS WITH $p RETURN count(*) AS c, max(n.k) AS m",
     "MATCH (n:A) WITH n WHERE n.k STARTS WITH $p RETURN count(*) AS c, max(n.k) AS m"),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_large_label_answers_as_the_walk_through_bulk_changes(cls):
    rng = random.Random(6868)
    graph = cls()
    graph.execute("UNWIND range(0, 2999) AS i CREATE (:A {k: CASE i % 3 WHEN 0 THEN i % 700 "
                  "WHEN 1 THEN 'p' + toString(i % 900) ELSE toFloat(i % 500) END})")
    for _ in range(12):
        params = {"lo": rng.choice([rng.randrange(700), rng.random() * 700, "p3"]),
                  "hi": rng.choice([rng.randrange(700), 650.5, "p7"]),
                  "p": rng.choice(["p1", "p12", "p", "p8"])}
        for looked_up, walked in LARGE_FORMS:
            assert outcome(graph, looked_up, params) == outcome(graph, walked, params), params
        # Many values moved at once, now and then undone by the failure after them.
        shift = rng.randrange(1, 50)
        query = ("MATCH (n:A) WHERE id(n) % $m = 0 SET n.k = CASE WHEN n.k = toString(n.k) "
                 "THEN n.k + 'x' ELSE n.k + $shift END")
        fail = " WITH n RETURN n.k - 'x'" if rng.random() < 0.3 else ""
        outcome(graph, query + fail, {"m": rng.randrange(2, 7), "shift": shift})
        outcome(graph, "MATCH (n:A) WHERE id(n) % $m = 1 DETACH DELETE n", {"m": 40})
        outcome(graph, "UNWIND range(0, 99) AS i CREATE (:A {k: i * $shift})", {"shift": shift})
