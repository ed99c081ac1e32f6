"""A comma pattern whose parts are joined by the WHERE answers as the same parts written as two
MATCH clauses and as the plain walk: the same rows in the same order, and the same errors, on
every store class.

The parts are joined by conditions between them of every kind the planner may serve from one part
(an equality with a property of the other, or with an expression of it, either way round; an
expression of one part equal to one of the other; IN; a range; a prefix) or not at all (a function
of both sides), beside conditions on one part that a
lookup or a batch may serve and ones that fail for values of some kinds, over random graphs whose
values are of mixed kinds. The plain walk is the same rows made by UNWIND from the parts'
collected nodes and filtered by a WITH's WHERE, one row at a time, in the walk's order."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from test_count_paths import outcome

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

VALUES = [0, 1, 1, 2, 3, 2.0, -1, "a", "ab", "", True, [1], None]
LABELS = ["A", "B"]
JOINS = ["b.k = a.k", "a.k = b.k", "b.k = a.k + 1", "a.k + 1 = b.k", "b.k = a.k * 2",
         "b.k IN [a.k, 3]", "b.k > a.k", "a.k <= b.k", "b.s STARTS WITH a.s",
         "b.k = a.k AND b.s = a.s", "b.k = a.k OR b.s = a.s", "toString(a.k) = b.s",
         "a.k + b.k = 3", "b.i = a.i + 1", "a.k = b.k * 2", "toLower(b.s) = toLower(a.s)",
         "b.k - 1 = a.k"]
ONE_PART = ["{x}.k = 1", "{x}.k >= 1", "{x}.k IN [1, 'a']", "{x}.k + 1 > 1", "{x}.k IS NULL",
            "{x}.i % 2 = 0", "{x}.s STARTS WITH 'a'", "NOT {x}.k = 2"]
PROJECTIONS = ["RETURN a.i AS a, b.i AS b", "RETURN count(*) AS c",
               "RETURN a.i AS a, count(*) AS c", "RETURN b.k AS k, collect(a.i) AS a",
               "RETURN a.i AS a, b.i AS b LIMIT 3", "RETURN DISTINCT b.i AS b"]


def random_graph(cls, rng):
    graph = cls()
    for i in range(rng.randint(0, 30)):
        properties = {"i": i}
        for key in ("k", "s"):
            if rng.random() < 0.85:
                properties[key] = rng.choice(VALUES)
        graph.create_node(rng.choice([["A"], ["B"], ["A", "B"]]), properties)
    graph.execute("MATCH (n) WHERE n.i = $i DETACH DELETE n", {"i": rng.randrange(30)})
    return graph


def random_where(rng):
    conditions = [rng.choice(JOINS)]
    for _ in range(rng.choice([0, 1, 1, 2])):
        conditions.insert(rng.randrange(len(conditions) + 1),
                          rng.choice(ONE_PART).format(x=rng.choice("ab")))
    return " AND ".join(conditions)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_comma_joins_answer_as_two_matches_and_the_plain_walk(cls):
    rng = random.Random(90)
    for _ in range(40):
        graph = random_graph(cls, rng)
        for _ in range(12):
            a, b = rng.choice(LABELS), rng.choice(LABELS)
            where, projection = random_where(rng), rng.choice(PROJECTIONS)
            plain = outcome(graph, f"MATCH (a:{a}) WITH collect(a) AS aa MATCH (b:{b}) "
                                   f"WITH aa, collect(b) AS bb UNWIND aa AS a UNWIND bb AS b "
                                   f"WITH a, b WHERE {where} {projection}")
            for query in (f"MATCH (a:{a}), (b:{b}) WHERE {where} {projection}",
                          f"MATCH (a:{a}) MATCH (b:{b}) WHERE {where} {projection}"):
                # Twice: the second run reads the tables and columns the first asked for.
                for _ in range(2):
                    assert outcome(graph, query) == plain, query


MULTIPLY = ("RuntimeError", "Query execution error: Type error: Cannot multiply STRING and FLOAT")


# A join condition that is null for every pair (a missing property on one side) lets the
# conditions after it run, and fail, for every pair, as the walk does.
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("match", ["MATCH (a:H), (b:H)", "MATCH (a:H) MATCH (b:H)"])
@pytest.mark.parametrize("where, answer", [
    ("a.g = b.u AND a.u * 1.0 = b.u", MULTIPLY),
    ("b.u = a.g AND b.u = a.u * 1.0", MULTIPLY),
    ("a.g = b.u AND b.u = a.u AND a.u * 1.0 = b.u", MULTIPLY),
    ("a.g = b.u AND b.u = a.u + 1 AND a.u * 1.0 = b.u",
     ("RuntimeError", "Query execution error: Type error: Cannot add STRING and INTEGER")),
    ("a.u * 1.0 = b.u AND a.g = b.u", MULTIPLY),
    ("a.g = b.u AND a.g = b.u", [[("c", "0")]]),
    ("a.g = b.u AND toString(a.u) = b.u", [[("c", "0")]]),
])
def test_a_null_join_condition_keeps_the_errors_after_it(cls, match, where, answer):
    graph = cls()
    graph.execute("CREATE (:H {u: '0'}), (:H {u: 1})")
    query = f"{match} WHERE {where} RETURN count(*) AS c"
    # Twice: the second run reads the tables and columns the first asked for.
    for _ in range(2):
        assert outcome(graph, query) == answer, query
