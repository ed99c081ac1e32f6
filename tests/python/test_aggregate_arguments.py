"""The arguments after the first of an aggregate call are evaluated once per group on the base row:
in a WITH, the first row of its input; in a RETURN, and in a WITH without input rows, no row at
all (their variables are not found). Their errors are raised for every aggregate, with or without
DISTINCT, grouped or not, whichever way the rows reach the grouping (rows of an UNWIND, a node
scan a batch at a time, relationships and chains of them), once every row's grouping keys are
computed, and after the errors of the calls before them over the first group's rows.

A small model of the plain evaluation tells which error comes first."""

import random
import re

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]
AGGREGATES = ["count", "sum", "avg", "min", "max", "collect", "stDev", "stDevP",
              "percentileCont", "percentileDisc"]

DIVIDE = "Cannot divide INTEGER by STRING"


def small_graph(cls):
    graph = cls()
    graph.execute("UNWIND range(1, 6) AS i CREATE (:L {k: i, g: i % 2})")
    graph.execute("MATCH (a:L), (b:L) WHERE a.k + 1 = b.k CREATE (a)-[:T {w: a.k}]->(b)")
    return graph


# Aggregations over the rows of an UNWIND, a node scan and relationships, grouped and not, the
# call written `{call}` over the first argument `{first}`.
FAILING_SHAPES = [
    ("UNWIND [1, 2] AS x RETURN {call} AS m", "x"),
    ("UNWIND [1, 2] AS x RETURN x, {call} AS m", "x"),
    ("UNWIND [] AS x RETURN {call} AS m", "x"),
    ("MATCH (n:L) RETURN {call} AS m", "n.k"),
    ("MATCH (n:L) RETURN n.g AS g, {call} AS m", "n.k"),
    ("MATCH (n:L) RETURN n, {call} AS m", "n.k"),
    ("MATCH (n:L) RETURN labels(n) AS l, {call} AS m ORDER BY l LIMIT 1", "n.k"),
    ("MATCH (n:L) WITH n.g AS g, {call} AS m WHERE g = 1 RETURN count(*) AS c", "n.k"),
    ("MATCH (n:L) RETURN DISTINCT n.g AS g, {call} AS m, count(*) AS c", "n.k"),
    ("MATCH (n:Missing) RETURN {call} AS m", "n.k"),
    ("MATCH ()-[r:T]->() RETURN {call} AS m", "r.w"),
    ("MATCH (a)-[r:T]->() RETURN a, {call} AS m", "r.w"),
    ("MATCH (a:L)-[:T]->(b) RETURN a.g AS g, {call} AS m", "b.k"),
    ("MATCH (a:L)-[:T]->(b)-[:T]->(c) WITH a, {call} AS m RETURN count(*) AS c", "c"),
    ("MATCH (n:L) WITH n.k AS k RETURN k % 2 AS p, {call} AS m", "k"),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_failing_extra_arguments_fail_every_aggregate(cls):
    graph = small_graph(cls)
    for shape, first in FAILING_SHAPES:
        for name in AGGREGATES:
            for distinct in ["", "DISTINCT "]:
                for extra, message in [("1/'x'", DIVIDE),
                                       ("toUpper(1)", "toUpper() requires a string, got INTEGER")]:
                    query = shape.format(call=f"{name}({distinct}{first}, {extra})")
                    with pytest.raises(RuntimeError, match=re.escape(message)):
                        graph.execute(query)


# (rows (k, v, w) in order, a WITH over them as r, its first error): the grouping keys of every
# row first; then per group, in the order of their first rows, the calls in their order, each
# call's extra arguments (on the first input row) before its values over the group's rows.
FIRST_ERRORS = [
    ([(1, 1, "a"), (1, True, "b"), (2, 1, 2)], "WITH r.k AS k, sum(r.v, toUpper(r.w)) AS m",
     "sum() requires numeric values, got BOOLEAN"),
    ([(1, 1, "a"), (2, 1, 2), (1, True, "b")], "WITH r.k AS k, sum(r.v, toUpper(r.w)) AS m",
     "sum() requires numeric values, got BOOLEAN"),
    ([(1, True, 2.5)], "WITH r.k AS k, avg(DISTINCT r.v, toUpper(r.w)) AS m",
     "toUpper() requires a string, got FLOAT"),
    ([(1, 1, "a"), (2, False, "b")], "WITH r.k AS k, count(r.v, toUpper(r.w)) AS c, "
     "sum(r.v) AS s", "sum() requires numeric values, got BOOLEAN"),
    ([(1, 1, "a")], "WITH percentileCont(r.v) AS p, sum(r.v, 1/'x') AS s",
     "percentileCont requires a percentile argument"),
    ([(1, 1, "a")], "WITH sum(r.v, 1/'x') AS s, percentileCont(r.v) AS p", DIVIDE),
    ([(1, 1, "a")], "WITH count(r.v, toUpper(1)) AS c, collect(r.v, 1/'x') AS l",
     "toUpper() requires a string, got INTEGER"),
    ([(1, 1, True), (2, 1, "a")], "WITH r.k AS k, stDev(r.v, toUpper(r.w)) AS m, "
     "max(r.v, toLower(r.w)) AS x", "toUpper() requires a string, got BOOLEAN"),
    ([(1, 1, True), (2, 1, "a")], "WITH r.k AS k, max(r.v, toLower(r.w)) AS x, "
     "stDev(r.v, toUpper(r.w)) AS m", "toLower() requires a string, got BOOLEAN"),
    # A key that fails on a later row comes before every call's error.
    ([(1, 1, 2), (1, 1, 2), ("a", 1, 2)], "WITH r.k % 2 AS k, sum(r.v, toUpper(r.w)) AS m",
     "Cannot compute STRING % INTEGER"),
    # The calls before the one whose extra argument fails are folded over the first group.
    ([(1, 1, 2), (1, "t", 2)], "WITH sum(r.v) AS s, sum(r.v, toUpper(r.w)) AS m",
     "sum() requires numeric values, got STRING"),
    ([(1, 1, 2), (2, "t", 2)], "WITH r.k AS k, sum(r.v) AS s, sum(r.v, toUpper(r.w)) AS m",
     "toUpper() requires a string, got INTEGER"),
    ([(1, 1, 2), (1, "t", 2)], "WITH sum(r.v, toUpper(r.w)) AS m, sum(r.v) AS s",
     "toUpper() requires a string, got INTEGER"),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_first_of_several_errors_is_the_plain_evaluations(cls):
    for rows, result, message in FIRST_ERRORS:
        graph = cls()
        rows = [{"k": k, "v": v, "w": w} for k, v, w in rows]
        graph.execute("UNWIND $rows AS r CREATE (:P {k: r.k, v: r.v, w: r.w})", {"rows": rows})
        # A scan runs a batch at a time from its second run on, once the store keeps the
        # columns it reads.
        for match in ["UNWIND $rows AS r", "MATCH (r:P)", "MATCH (r:P)"]:
            with pytest.raises(RuntimeError) as error:
                graph.execute(f"{match} {result} RETURN *", {"rows": rows})
            assert str(error.value).endswith(message), (match, result)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_extra_arguments_of_groups_that_do_not_open_are_not_evaluated(cls):
    graph = small_graph(cls)
    for query in ["UNWIND [] AS x RETURN x, sum(x, 1/'x') AS m",
                  "MATCH (n:Missing) RETURN n.g AS g, collect(DISTINCT n.k, 1/'x') AS m",
                  "MATCH (n:L) WHERE n.k > 9 RETURN n, max(n.k, toUpper(n.k)) AS m"]:
        assert graph.execute(query) == [], query


# Extra arguments that evaluate: the percentiles take their fraction from the base row, the other
# aggregates answer as without them.
VALID = [
    ("UNWIND [1, 2, 3, 4] AS x RETURN percentileCont(x, 0.5) AS m", [{"m": 2.5}]),
    ("UNWIND [1, 2, 3, 4] AS x RETURN percentileDisc(DISTINCT x, 0.5) AS m", [{"m": 3.0}]),
    ("UNWIND [] AS x RETURN percentileCont(x, 0.5) AS m", [{"m": None}]),
    ("MATCH (n:L) WITH n.g AS g, percentileCont(n.k, n.k / 2.0) AS m RETURN g, m",
     [{"g": 1, "m": 3.0}, {"g": 0, "m": 4.0}]),
    ("MATCH (n:L) WHERE n.k > 1 WITH percentileDisc(n.k, n.k / 4.0) AS m RETURN m",
     [{"m": 4.0}]),
    ("MATCH ()-[r:T]->() RETURN percentileDisc(r.w, 1.0) AS m", [{"m": 5.0}]),
    ("UNWIND [1, 2, 2] AS x RETURN count(DISTINCT x, toUpper('a')) AS c, sum(x, null) AS s, "
     "collect(x, 0.5) AS l", [{"c": 2, "s": 5, "l": [1, 2, 2]}]),
    ("MATCH (n:L) WITH n.g AS g, count(n.k, toUpper(toString(n.k))) AS c, "
     "max(n.k, n.g) AS hi, avg(DISTINCT n.k, 1) AS a RETURN g, c, hi, a",
     [{"g": 1, "c": 3, "hi": 5, "a": 3.0}, {"g": 0, "c": 3, "hi": 6, "a": 4.0}]),
    ("MATCH (n:L) WITH n, min(n.k, toUpper('a')) AS m RETURN n.k AS k, m ORDER BY m DESC "
     "LIMIT 1", [{"k": 6, "m": 6}]),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_valid_extra_arguments_keep_working(cls):
    graph = small_graph(cls)
    for query, expected in VALID:
        assert graph.execute(query) == expected, query


# ---- against the model of the plain evaluation ----------------------------------------------

REFUSING = {"sum": "sum", "avg": "avg", "stDev": "stdev"}  # the calls that take numbers only
MODELLED = ["count", "sum", "avg", "min", "max", "collect", "stDev"]


def type_name(value):
    if isinstance(value, bool):
        return "BOOLEAN"
    return {int: "INTEGER", float: "FLOAT", str: "STRING"}[type(value)]


def plain_error(rows, name, grouped, variable):
    """The first error of `name(v, toUpper(w))` in a WITH over `rows` (dicts k, v, w, in the plain
    walk's order), grouped by k or not, `variable` the one its arguments read; None when there is
    none. The extra argument is computed on the first row, or on no row at all."""
    if not rows:
        return None if grouped else f"Variable not found: {variable}"
    w = rows[0]["w"]
    if w is not None and not isinstance(w, str):
        return f"toUpper() requires a string, got {type_name(w)}"
    for row in rows:
        value = row["v"]
        if name in REFUSING and value is not None and (
                isinstance(value, bool) or not isinstance(value, (int, float))):
            return f"{REFUSING[name]}() requires numeric values, got {type_name(value)}"
    return None


def outcome(graph, query, parameters=None):
    try:
        return graph.execute(query, parameters or {})
    except RuntimeError as error:
        return str(error)


# (grouping of {call} over the first argument v and the extra toUpper(w); the plain walk giving
# the rows k, v, w in order; whether it groups by k). A node's own group is keyed by its i.
MODEL_SHAPES = [
    ("UNWIND $rows AS r WITH r.k AS k, {call} AS m RETURN k, m", "UNWIND $rows AS r RETURN r.k AS k, "
     "r.v AS v, r.w AS w", True, ("r.v", "r.w")),
    ("UNWIND $rows AS r WITH {call} AS m RETURN m", None, False, ("r.v", "r.w")),
    ("MATCH (n:A) WITH n.k AS k, {call} AS m RETURN k, m",
     "MATCH (n:A) RETURN n.k AS k, n.v AS v, n.w AS w", True, ("n.v", "n.w")),
    ("MATCH (n:A) WITH {call} AS m RETURN m", None, False, ("n.v", "n.w")),
    ("MATCH (n:A) WITH n, {call} AS m RETURN n.i AS k, m",
     "MATCH (n:A) RETURN n.i AS k, n.v AS v, n.w AS w", True, ("n.v", "n.w")),
    ("MATCH (a:A)-[r:T]->(b) WITH a.k AS k, {call} AS m RETURN k, m",
     "MATCH (a:A)-[r:T]->(b) RETURN a.k AS k, r.v AS v, b.w AS w", True, ("r.v", "b.w")),
    ("MATCH ()-[r:T]->() WITH {call} AS m RETURN m",
     "MATCH ()-[r:T]->() RETURN r.v AS v, r.w AS w", False, ("r.v", "r.w")),
]


def random_rows(rng, count):
    keys = rng.sample([0, 1, 2, 3, 4, 5, 6, 1.0, None, True, "a"], rng.randint(1, 7))
    values = rng.sample([1, 2, -3, 2.5, None, True, 7], rng.randint(1, 4))
    texts = ["x", "y", "x", "z", None] + rng.sample([1, 2.5, False], rng.randint(0, 2))
    return [{"k": rng.choice(keys), "v": rng.choice(values), "w": rng.choice(texts)}
            for _ in range(count)]


def random_model_graph(cls, rng, rows):
    graph = cls()
    graph.execute("UNWIND range(0, size($rows) - 1) AS i "
                  "CREATE (n:A {i: i}) SET n.k = $rows[i].k, n.v = $rows[i].v, n.w = $rows[i].w",
                  {"rows": rows})
    steps = [[rng.randrange(len(rows)), rng.randrange(len(rows)), rng.choice(rows)]
             for _ in range(rng.randint(0, 2 * len(rows)))] if rows else []
    graph.execute("UNWIND $steps AS s MATCH (a:A {i: s[0]}), (b:A {i: s[1]}) "
                  "CREATE (a)-[:T {v: s[2].v, w: s[2].w}]->(b)", {"steps": steps})
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_first_error_follows_the_plain_evaluation(cls):
    rng = random.Random(4105)
    # Mostly small inputs, and some of more rows than a batch holds.
    for count in [rng.randint(0, 12) for _ in range(200)] + [600, 1100]:
        rows = random_rows(rng, count)
        graph = random_model_graph(cls, rng, rows)
        for shape, plain, grouped, (first, extra) in MODEL_SHAPES:
            walked = graph.execute(plain, {"rows": rows}) if plain else rows
            for name in rng.sample(MODELLED, 3):
                distinct = rng.choice(["", "DISTINCT "])
                call = f"{name}({distinct}{first}, toUpper({extra}))"
                query = shape.format(call=call)
                got = outcome(graph, query, {"rows": rows})
                error = plain_error(walked, name, grouped, extra.split(".")[0])
                if error is not None:
                    assert isinstance(got, str) and got.endswith(error), (query, rows)
                else:
                    # Without an error, the call answers as it does without its extra argument.
                    alone = shape.format(call=f"{name}({distinct}{first})")
                    assert got == graph.execute(alone, {"rows": rows}), (query, rows)


# The base row of a WITH is the first row of its input, whatever the group; a RETURN has none, and
# neither has a WITH without input rows: their extra arguments find no variable.
BASE_ROW = [
    ("MATCH (n:A) WITH n.u AS k, avg(n.u, n.s - 1) AS a RETURN k, a",
     [{"k": 1, "a": 1.0}, {"k": 2, "a": 2.0}]),
    ("MATCH (n:A) WITH n.u AS k, percentileCont(n.u, n.p) AS m RETURN k, m",
     [{"k": 1, "m": 1.0}, {"k": 2, "m": 2.0}]),
    ("MATCH (n:A) WITH percentileCont(n.u, n.p) AS m RETURN m", [{"m": 1.25}]),
    ("MATCH (n:A) WITH n ORDER BY n.u DESC WITH percentileCont(n.u, n.p) AS m RETURN m",
     [{"m": 1.5}]),
    ("MATCH (n:A) RETURN percentileCont(n.u, n.p) AS m", "Variable not found: n"),
    ("MATCH (n:A) RETURN n.u AS k, avg(n.u, n.s - 1) AS a", "Variable not found: n"),
    ("MATCH (n:A) RETURN percentileCont(n.u, $p) AS m", [{"m": 1.25}]),
    ("MATCH (n:B) WITH percentileCont(n.u, n.p) AS m RETURN m", "Variable not found: n"),
    ("MATCH (n:B) WITH n.u AS k, percentileCont(n.u, n.p) AS m RETURN k, m", []),
    # Which error comes first: every row's grouping keys, then the calls in their order.
    ("UNWIND [1, 'a'] AS x RETURN x % 2 AS k, sum(x, 1 / 'x') AS s",
     "Cannot compute STRING % INTEGER"),
    ("UNWIND [1, 'a'] AS x RETURN sum(x) AS a, sum(x, 1 / 'x') AS b",
     "sum() requires numeric values, got STRING"),
    ("UNWIND [1, 'a'] AS x RETURN sum(x, 1 / 'x') AS b, sum(x) AS a", DIVIDE),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
@pytest.mark.parametrize("query, answer", BASE_ROW)
def test_extra_arguments_are_computed_on_the_base_row(cls, query, answer):
    graph = cls()
    graph.execute("CREATE (:A {u: 1, p: 0.25}), (:A {u: 2, s: 'a', p: 0.5})")
    # Twice: the second run reads the columns the first asked for.
    for _ in range(2):
        got = outcome(graph, query, {"p": 0.25})
        if isinstance(answer, str):
            assert isinstance(got, str) and got.endswith(answer), query
        else:
            assert got == answer, query
