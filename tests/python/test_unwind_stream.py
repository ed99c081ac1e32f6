"""An UNWIND of a range, or of a list that a WITH collects, hands its items on as they are needed,
so that a LIMIT after it may stop it; the rows, their order and the errors stay those of the plain
evaluation, on every store class.

Each streamed form is compared with its plain form: the same query with a barrier the streaming
cannot cross (the list passed through a projection that reads it twice), over random ranges,
steps, SKIPs, LIMITs and filters, some of whose expressions fail for some items (a failure past
the LIMIT still fails the query, as it does without the LIMIT)."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# The streamed list, and the same list behind a projection that reads it twice.
RANGE = "range($a, $b, $c)"
RANGE_BARRIER = "WITH range($a, $b, $c) AS xs WITH xs, size(xs) AS seen UNWIND xs AS i"
STREAMED_RANGE = f"UNWIND {RANGE} AS i"

# What follows the UNWIND of i, each with SKIP $s LIMIT $l appended; expressions that cannot
# fail over a range's integers, and ones that fail for some (a text, a zero step, an overflow).
AFTER_RANGE = [
    "RETURN i",
    "RETURN i * 2 AS d, 10 / (i - 5) AS q",
    "WITH i WHERE i % 7 = 0 RETURN i",
    "WITH i, i - 1 AS j WHERE j % 3 = 1 RETURN j, i",
    "RETURN DISTINCT i % 3 AS m",
    "RETURN i + 9223372036854775800 AS big",
    "RETURN CASE WHEN i = $bad THEN range(1, 2, 0) ELSE i END AS c",
    "WITH i WHERE CASE WHEN i = $bad THEN i + 'x' ELSE true END RETURN i",
    "RETURN i, [i][0] + $bad AS sum",
    "UNWIND range(1, i) AS j RETURN i, j",
    "UNWIND range(i, 3, i % 2) AS j RETURN i, j",
    "UNWIND [1, 2] AS k RETURN i, k",
    "WITH i AS x RETURN x ORDER BY x DESC",
]

# Range arguments: ordinary ones, a zero step, nulls, a text and a Float, the ends of the Integers
# (a range whose first items are narrow and later ones wide, so that i * 2 overflows past them).
BOUNDS = [-3, 0, 1, 2, 5, 9, 40]
EXTREMES = [(9223372036854775806, 9223372036854775807, 1),
            (-9223372036854775807, -9223372036854775808, -1),
            (-9223372036854775808, 9223372036854775807, 4611686018427387904),
            (0, 9223372036854775807, 4611686018427387904), (7, -9223372036854775807, -1 << 62),
            (1, 9, 0), (None, 3, 1), (1, None, 0), ("a", 3, 1), (1, 3, 1.5)]
COUNTS = [None, 0, 1, 2, 3, 6, 100, -1, 1.5]


def outcome(graph, query, params):
    """The rows of `query`, or the text of its error."""
    try:
        return graph.execute(query, params)
    except (RuntimeError, MemoryError) as error:
        return f"{type(error).__name__}: {error}"


def random_range(rng):
    if rng.random() < 0.15:
        return rng.choice(EXTREMES)
    return rng.choice(BOUNDS), rng.choice(BOUNDS), rng.choice([1, 1, 2, 3, -1, -2])


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_an_unwound_range_answers_as_the_whole_list(cls):
    rng = random.Random(4)
    graph = cls()
    graph.execute("CREATE (:A {k: 1}), (:A {k: 2})")
    prefixes = ["", "UNWIND [1, 2] AS r ", "MATCH (n:A) ", "WITH 3 AS r "]
    for _ in range(1500):
        a, b, c = random_range(rng)
        skip, limit = rng.choice(COUNTS), rng.choice(COUNTS)
        after = rng.choice(AFTER_RANGE) + " SKIP $s LIMIT $l"
        prefix = rng.choice(prefixes)
        params = {"a": a, "b": b, "c": c, "s": skip, "l": limit, "bad": rng.choice([3, 7, 40])}
        expected = outcome(graph, f"{prefix}{RANGE_BARRIER} {after}", params)
        assert outcome(graph, f"{prefix}{STREAMED_RANGE} {after}", params) == expected, \
            (prefix, after, params)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_an_unwound_range_exists_as_the_whole_list(cls):
    rng = random.Random(5)
    graph = cls()
    for _ in range(300):
        a, b, c = random_range(rng)
        params = {"a": a, "b": b, "c": c, "m": rng.choice([2, 7, 50])}
        condition = rng.choice(["i % $m = 0", "i + 9223372036854775800 > 0", "i > $m"])
        query = "RETURN EXISTS {{ {} WITH i WHERE {} }} AS e"
        assert outcome(graph, query.format(STREAMED_RANGE, condition), params) == \
            outcome(graph, query.format(RANGE_BARRIER, condition), params), (condition, params)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("query, answer", [
    # Stopped by the LIMIT: the list is never built (built, it would not fit in memory).
    ("UNWIND range(1, 1000000000000000) AS i RETURN i LIMIT 3", [{"i": 1}, {"i": 2}, {"i": 3}]),
    ("UNWIND range($n, 1, -1) AS i WITH i WHERE i % 7 = 0 RETURN i LIMIT 2",
     [{"i": 999999999999994}, {"i": 999999999999987}]),
    ("RETURN EXISTS { UNWIND range(1, $n) AS i WITH i WHERE i % 1000 = 0 } AS e", [{"e": True}]),
    # The errors of range() stay where the list would have been built.
    ("UNWIND range(1, $n, 0) AS i RETURN i LIMIT 3",
     "RuntimeError: Query execution error: Invalid argument: range() step cannot be 0"),
    ("UNWIND range(1, 'a') AS i RETURN i LIMIT 3",
     "RuntimeError: Query execution error: Type error: range() requires integers, got STRING"),
    ("UNWIND range('a', null) AS i RETURN i LIMIT 3",
     "RuntimeError: Query execution error: Type error: range() requires integers, got STRING"),
    ("UNWIND range(null, 'a') AS i RETURN i LIMIT 3", []),
    ("UNWIND range(1, 2.0) AS i RETURN i LIMIT 3",
     "RuntimeError: Query execution error: Type error: range() requires integers, got FLOAT"),
    ("UNWIND range(1) AS i RETURN i LIMIT 3",
     "RuntimeError: Query execution error: Invalid argument: range() requires 2 or 3 arguments"),
    ("UNWIND range(-9223372036854775808, 9223372036854775807) AS i RETURN i LIMIT 3",
     "MemoryError: "),
    # Past the LIMIT, an item that fails still fails the query.
    ("UNWIND range(1, 100) AS i RETURN CASE WHEN i = 50 THEN i + 'x' ELSE i END AS c LIMIT 3",
     "RuntimeError: Query execution error: Type error: Cannot add INTEGER and STRING"),
])
def test_unwound_range_cases(cls, query, answer):
    assert outcome(cls(), query, {"n": 1000000000000000}) == answer


# Node values of k: numbers, a text (which makes `k + 1` fail), null, a list.
VALUES = [1, 2, 3, 1.0, 2, "t", None, [1, 2]]

# (what is collected, what follows the UNWIND of x); SKIP $s LIMIT $l is appended to some.
COLLECTED = ["n.k", "n", "n.name", "n.k + 1", "1", "null", "DISTINCT n.k", "DISTINCT n.k % 2"]
AFTER_COLLECT = [
    "RETURN x",
    "RETURN count(x) AS c",
    "RETURN count(*) AS c, collect(x) AS l",
    "RETURN x, xs",
    "RETURN *",
    "WITH x WHERE x > 1 RETURN x",
    "RETURN DISTINCT x",
    "RETURN x.name AS name",
    "RETURN x + 1 AS y",
    "MATCH (m:A) RETURN x, m.name AS m",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_an_unwound_collect_answers_as_the_list(cls):
    rng = random.Random(8)
    graph = cls()
    for i in range(12):
        graph.execute(f"CREATE (:{rng.choice('AB')} {{k: $k, name: $name}})",
                      {"k": rng.choice(VALUES), "name": f"n{i}"})
    matches = ["MATCH (n:A)", "MATCH (n)", "MATCH (n:C)", "MATCH (n) WHERE n.k > 1",
               "OPTIONAL MATCH (n:C)", "UNWIND $list AS n"]
    for match in matches:
        for collected in COLLECTED:
            for after in AFTER_COLLECT:
                for limited in ["", " SKIP $s LIMIT $l"]:
                    params = {"s": rng.choice([0, 1, 2]), "l": rng.choice([0, 1, 3]),
                              "list": [1, None, 2, 1, "t"]}
                    streamed = f"{match} WITH collect({collected}) AS xs UNWIND xs AS x {after}"
                    plain = (f"{match} WITH collect({collected}) AS xs WITH xs, size(xs) AS seen "
                             f"UNWIND xs AS x {after}")
                    if after == "RETURN *":
                        plain = plain.replace("RETURN *", "RETURN xs, x")
                    assert outcome(graph, streamed + limited, params) == \
                        outcome(graph, plain + limited, params), (streamed, limited)
            rebound = f"{match} WITH collect({collected}) AS xs UNWIND xs AS xs RETURN xs"
            assert outcome(graph, rebound, {"list": [1, None]}) == outcome(
                graph, rebound.replace("UNWIND xs", "WITH xs, size(xs) AS seen UNWIND xs"),
                {"list": [1, None]})


STEP_ZERO = "RuntimeError: Query execution error: Invalid argument: range() step cannot be 0"


# A LIMIT that keeps no row still lets the UNWIND before it fail: its list is computed under the
# first row as it would be without the LIMIT.
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("query, answer", [
    ("UNWIND range(0, 10, 0) AS i RETURN i LIMIT 0", STEP_ZERO),
    ("UNWIND range(0, 10, 0) AS i RETURN i LIMIT $zero", STEP_ZERO),
    ("UNWIND range(0, 10, 0) AS i WITH i LIMIT 0 RETURN i", STEP_ZERO),
    ("UNWIND range(0, 10, 0) AS i RETURN DISTINCT i LIMIT 0", STEP_ZERO),
    ("UNWIND range(0, 10, 0) AS i RETURN i SKIP 2 LIMIT 0", STEP_ZERO),
    ("UNWIND [1, 2] AS j UNWIND range(j, 10, 0) AS i RETURN i LIMIT 0", STEP_ZERO),
    ("UNWIND range(1, 3.0) AS i RETURN i LIMIT 0",
     "RuntimeError: Query execution error: Type error: range() requires integers, got FLOAT"),
    ("UNWIND range(1, '3') AS i RETURN i LIMIT 0",
     "RuntimeError: Query execution error: Type error: range() requires integers, got STRING"),
    ("UNWIND range(-9223372036854775808, 9223372036854775807) AS i RETURN i LIMIT 0",
     "MemoryError: "),
    # Without an input row the range is never computed.
    ("UNWIND [] AS j UNWIND range(0, 10, 0) AS i RETURN i LIMIT 0", []),
    ("UNWIND range(0, 10, 1) AS i RETURN i LIMIT 0", []),
])
def test_an_unwound_range_fails_under_a_limit_of_no_rows(cls, query, answer):
    assert outcome(cls(), query, {"zero": 0}) == answer
