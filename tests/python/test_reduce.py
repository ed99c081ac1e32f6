"""reduce grows a list or text accumulator in place only while nothing else holds it: a value the
accumulator started from, or that the body keeps, reads the same afterwards."""

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]
LONG = "a text longer than any held inline"


def grown(body, start, items):
    """reduce as a Python loop over copies."""
    acc = start
    for x in items:
        acc = body(acc, x)
    return acc


CASES = [
    ("RETURN reduce(acc = [], x IN range(1, 2000) | acc + x) AS r",
     {"r": list(range(1, 2001))}),
    ("RETURN reduce(acc = '', x IN range(1, 2000) | acc + 'xy') AS r", {"r": "xy" * 2000}),
    ("RETURN reduce(acc = [0], x IN [[1], [], [2, 3]] | acc + x) AS r", {"r": [0, 1, 2, 3]}),
    ("WITH [0] AS l RETURN reduce(acc = l, x IN range(1, 3) | acc + x) AS r, l",
     {"r": [0, 1, 2, 3], "l": [0]}),
    (f"WITH '{LONG}' AS s RETURN reduce(acc = s, x IN ['x', 'y'] | acc + x) AS r, s",
     {"r": LONG + "xy", "s": LONG}),
    (f"WITH ['{LONG}'] AS ls UNWIND ls AS s RETURN reduce(acc = s, x IN ['!'] | acc + x) AS r, ls",
     {"r": LONG + "!", "ls": [LONG]}),
    # The body reads the accumulator beside the operand, or keeps it.
    ("RETURN reduce(acc = [], x IN range(1, 4) | acc + [size(acc)]) AS r", {"r": [0, 1, 2, 3]}),
    ("RETURN reduce(acc = '', x IN ['a', 'b', 'c'] | acc + (acc + x)) AS r",
     {"r": grown(lambda acc, x: acc + acc + x, "", "abc")}),
    ("RETURN reduce(acc = [], x IN range(1, 3) | acc + [acc]) AS r",
     {"r": grown(lambda acc, x: acc + [acc], [], range(3))}),
    ("WITH [1] AS l RETURN reduce(acc = l, x IN [l, l] | acc + x) AS r, l",
     {"r": [1, 1, 1], "l": [1]}),
    # Accumulators nested in another reduce.
    ("RETURN reduce(acc = [], x IN range(1, 3) | reduce(b = acc, y IN [x, x] | b + y)) AS r",
     {"r": [1, 1, 2, 2, 3, 3]}),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_reduce_leaves_values_held_elsewhere_alone(cls):
    graph = cls()
    for query, expected in CASES:
        assert graph.execute(query) == [expected], query


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_reduce_over_stored_values_leaves_the_store_alone(cls):
    graph = cls()
    graph.execute("CREATE (:N {s: $s, l: [1, 2]})", {"s": LONG})
    rows = graph.execute("MATCH (n:N) RETURN reduce(acc = n.s, x IN ['x'] | acc + x) AS s, "
                         "reduce(acc = n.l, x IN [3] | acc + x) AS l, n.s AS t")
    assert rows == [{"s": LONG + "x", "l": [1, 2, 3], "t": LONG}]
    assert graph.execute("MATCH (n:N) RETURN n.s AS s, n.l AS l") == [{"s": LONG, "l": [1, 2]}]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_reduce_fails_as_the_operator_does(cls):
    graph = cls()
    with pytest.raises(Exception) as error:
        graph.execute("RETURN reduce(acc = [1], x IN [1] | acc + x) + reduce(acc = 1, x IN ['a'] "
                      "| acc + x) AS r")
    assert str(error.value) == "Query execution error: Type error: Cannot add INTEGER and STRING"
