"""ORDER BY ... SKIP ... LIMIT and grouping over many scanned nodes, checked against the full sort
and against grouping done here: the rows kept while the nodes stream in are the rows the whole
ordered result starts with, ties in the order the nodes came."""

import math
import random

import pytest

import kestrin

STORE_CLASSES = [getattr(kestrin, name)
                 for name in ("Graph", "NetworKitGraph", "RustworkxGraph", "GraphrsGraph")
                 if hasattr(kestrin, name)]


def people(store_class, count=3000, seed=7):
    rng = random.Random(seed)
    graph = store_class()
    for i in range(count):
        properties = {"id": i, "age": rng.randrange(40)}
        pick = rng.random()
        if pick < 0.7:
            properties["score"] = rng.randrange(50)  # many ties
        elif pick < 0.8:
            properties["score"] = rng.choice([0.5, 2.5, math.nan, -0.0])
        elif pick < 0.9:
            properties["score"] = rng.choice(["a", "b"])
        graph.create_node(["Person"], properties)
    return graph


@pytest.fixture(scope="module", params=STORE_CLASSES, ids=lambda c: c.__name__)
def graph(request):
    return people(request.param)


@pytest.mark.parametrize("order", [
    "n.score DESC",
    "n.score",
    "n.age, n.score DESC",
    "n.score * 2",  # fails on the texts, which then sort as null
])
@pytest.mark.parametrize("skip,limit", [(0, 10), (5, 1), (0, 0), (2990, 20), (0, 5000)])
def test_first_rows_are_those_of_the_full_sort(graph, order, skip, limit):
    head = f"MATCH (n:Person) WHERE n.age >= 10 RETURN n.id AS id ORDER BY {order}"
    everything = [row["id"] for row in graph.execute(head)]
    kept = [row["id"] for row in graph.execute(f"{head} SKIP {skip} LIMIT {limit}")]
    assert kept == everything[skip:skip + limit]


def test_groups_match_those_counted_here(graph):
    rows = graph.execute("MATCH (n:Person) RETURN n.age % 7 AS bucket, n.score AS score, "
                         "count(*) AS c, sum(n.age) AS total")
    scanned = graph.execute("MATCH (n:Person) RETURN n.age AS age, n.score AS score")
    expected = {}
    for row in scanned:
        score = row["score"]
        # 1 and 1.0 are different keys; every NaN is one key.
        key = (row["age"] % 7, type(score).__name__, "nan" if score != score else score)
        count, total = expected.get(key, (0, 0))
        expected[key] = (count + 1, total + row["age"])
    got = [((row["bucket"], type(row["score"]).__name__,
             "nan" if row["score"] != row["score"] else row["score"]), (row["c"], row["total"]))
           for row in rows]
    assert got == list(expected.items())


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_scans_see_direct_calls_and_rolled_back_queries(store_class):
    graph = store_class()
    graph.create_node(["P"], {"k": 1})
    scan = "MATCH (n:P) RETURN n.k AS k"
    look_up = "MATCH (n:P {k: $k}) RETURN n.k AS k"
    for _ in range(2):  # the second scan makes the columns
        assert graph.execute(scan) == [{"k": 1}]
        assert graph.execute(look_up, {"k": 1}) == [{"k": 1}]
    graph.create_node(["P"], {"k": 2})
    if hasattr(graph, "bulk_create_nodes"):
        graph.bulk_create_nodes([(["P"], {"k": 3})])
    else:
        graph.create_node(["P"], {"k": 3})
    assert graph.execute(scan) == [{"k": 1}, {"k": 2}, {"k": 3}]
    # The changed store is scanned inside the failing query (once per row, so its columns are
    # made), then the change is undone.
    with pytest.raises(RuntimeError, match="Cannot add"):
        graph.execute("MATCH (n:P) SET n.k = 5 CREATE (:P {k: 5}) WITH n "
                      "MATCH (m:P {k: 5}) WITH m.k AS k ORDER BY k RETURN k + true AS fails")
    assert graph.execute(scan) == [{"k": 1}, {"k": 2}, {"k": 3}]
    assert graph.execute(look_up, {"k": 1}) == [{"k": 1}]
    assert graph.execute(look_up, {"k": 5}) == []
