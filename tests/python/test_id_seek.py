"""Elements pinned by id answer exactly what a walk of the store answers: the same rows, in the same
order, and the same errors, on every store class, through random changes of every kind.

Each query below pins a node or relationship by id (`id(x) = v`, `v = id(x)`, `id(x) IN v`); its
twin compares `id(x) + 0` instead, which no seek serves, so the twin walks the store. Two graphs
are kept in step through the same random history (deletions, failed calls that are undone, direct
calls), the pinned form run on one and the walked form on the other, so that writing queries are
compared too. (That the pinned forms are found by id is shown by the work they charge:
tests/cpp/match_id_seek_test.cpp.)"""

import math
import random
import re

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# @x, @a, @b, @r, @y: the id of the element the query pins.
TEMPLATES = [
    "MATCH (x) WHERE @x = $v RETURN id(x) AS x",
    "MATCH (x) WHERE $v = @x RETURN id(x) AS x",
    "MATCH (x) WHERE @x IN $v RETURN id(x) AS x",
    "MATCH (x:A) WHERE @x IN $v RETURN id(x) AS x, x.k AS k",
    "MATCH (x:A:B) WHERE x.k IS NULL OR @x IN $v RETURN id(x) AS x",
    "MATCH (x:B) WHERE x.k > 0 AND @x IN $v AND x.k < 5 RETURN id(x) AS x",
    "MATCH (x) WHERE x.k - 1 > 0 AND @x = $v RETURN id(x) AS x",
    "MATCH (x) WHERE @x IN $v AND x.k - 1 > 0 RETURN id(x) AS x",
    "MATCH (x {k: 1}) WHERE @x IN $v RETURN id(x) AS x",
    "MATCH (x) WHERE @x = $v RETURN count(*) AS c",
    "MATCH (x)-->(y) WHERE @x IN $v RETURN id(x) AS x, id(y) AS y",
    "UNWIND $vs AS v MATCH (x) WHERE @x = v RETURN v, id(x) AS x",
    "UNWIND $vs AS v MATCH (x:A) WHERE v = @x RETURN v, id(x) AS x",
    "UNWIND $vs AS v MATCH (a), (b) WHERE @a = v AND @b = v + 1 RETURN id(a) AS a, id(b) AS b",
    "UNWIND $vs AS v MATCH (a), (b) WHERE @b IN [v, $v] AND @a = v RETURN id(a) AS a, id(b) AS b",
    "MATCH (a) WHERE @a IN $v MATCH (b) WHERE @b = id(a) + 1 RETURN id(a) AS a, id(b) AS b",
    "MATCH (a:A), (b) WHERE @b IN [id(a), id(a) - 1, $v] RETURN id(a) AS a, id(b) AS b",
    "MATCH (a)-->(c), (b) WHERE @b = id(c) RETURN id(a) AS a, id(b) AS b",
    "UNWIND $vs AS v OPTIONAL MATCH (x:B) WHERE @x = v RETURN v, id(x) AS x",
    "OPTIONAL MATCH (x) WHERE @x IN $v RETURN id(x) AS x",
    "MATCH (x) WHERE @x IN $v RETURN id(x) AS x, exists((x)-->()) AS out",
    "MATCH (x) WHERE EXISTS { MATCH (y) WHERE @y = id(x) + 1 } RETURN id(x) AS x",
    "MATCH p = (x)-[*0..1]->() WHERE @x IN $v RETURN id(x) AS x, length(p) AS l",
    # Relationships, each direction, with types, endpoints and properties to check.
    "MATCH ()-[r]->() WHERE @r = $v RETURN id(r) AS r",
    "MATCH (a)-[r]->(b) WHERE @r IN $v RETURN id(a) AS a, id(r) AS r, id(b) AS b",
    "MATCH (a)<-[r]-(b) WHERE @r IN $v RETURN id(a) AS a, id(r) AS r, id(b) AS b",
    "MATCH (a)-[r]-(b) WHERE @r IN $v RETURN id(a) AS a, id(r) AS r, id(b) AS b",
    "MATCH (a)-[r:R]-(b) WHERE $v = @r RETURN id(a) AS a, id(r) AS r, id(b) AS b",
    "MATCH (a:A)-[r:R|S]->(b:B) WHERE @r IN $v RETURN id(a) AS a, id(r) AS r, id(b) AS b",
    "MATCH (a)-[r {w: 1}]-(b {k: 1}) WHERE @r IN $v RETURN id(a) AS a, id(r) AS r",
    "MATCH (a)-[r]-(b)-[s]-(c) WHERE @r IN $v RETURN id(r) AS r, id(s) AS s, id(c) AS c",
    "MATCH p = (a)-[r]->(b) WHERE @r IN $v RETURN length(p) AS l, id(b) AS b",
    "UNWIND $vs AS v MATCH (a)-[r]-() WHERE @r = v RETURN v, id(a) AS a, id(r) AS r",
    "MATCH (a)-[r]->(b) WHERE @r IN $v AND @a = $v[0] RETURN id(a) AS a, id(r) AS r",
    "MATCH (a)-[r]->(b) WHERE a.k - 1 > 0 AND @r = $v RETURN id(r) AS r",
    "UNWIND $vs AS v OPTIONAL MATCH (a)-[r:S]->() WHERE @r = v RETURN v, id(a) AS a",
    "MATCH (a) WHERE @a IN $v MERGE (a)-[:M]->(b:M) RETURN id(a) AS a, id(b) AS b",
    "MATCH (a)-[r]->(b) WHERE @r = $v CREATE (b)-[:S {w: 1}]->(a)",
    # One list for many rows, a parameter or a constant, with the store changed between them.
    "UNWIND range(1, 3) AS i MATCH (x) WHERE @x IN $v RETURN i, id(x) AS x",
    "UNWIND range(1, 3) AS i MATCH (a)-[r]->(b) WHERE @r IN $v RETURN i, id(a) AS a, id(r) AS r",
    "UNWIND range(1, 3) AS i MATCH (x:A) WHERE @x IN [3, 1, 2.0, 1, -1, 0] RETURN i, id(x) AS x",
    "UNWIND range(1, 3) AS i MATCH (a)-[r]-(b) WHERE @r IN [2, 0, 2, null] RETURN i, id(b) AS b",
    "UNWIND $vs AS v OPTIONAL MATCH (d) WHERE @d = v DETACH DELETE d "
    "WITH v MATCH (x) WHERE @x IN $v RETURN v, id(x) AS x",
    "UNWIND $vs AS v OPTIONAL MATCH ()-[d]->() WHERE @d = v DELETE d "
    "WITH v MATCH (a)-[r]->(b) WHERE @r IN [0, 1, 2, 3, 4, 5] RETURN v, id(r) AS r",
    "UNWIND range(1, 3) AS i CREATE (:A)-[:R]->(:B) "
    "WITH i MATCH (a)-[r]->(b:B) WHERE @r IN $v RETURN i, id(a) AS a, id(r) AS r",
    "UNWIND range(1, 3) AS i MATCH (x) WHERE @x IN $v MERGE (x)-[:M]->(y:M {k: i}) "
    "RETURN i, id(x) AS x, id(y) AS y",
]

# Values pinned by: ids of nodes and relationships (filled in per graph), ids that do not exist,
# numbers equal to an id as floats and numbers that equal none, texts, null, lists with repeats
# and nulls, maps, and a lone integer for IN, which is an error.
FIXED = [None, -1, 0, 999, 2.0, 2.5, math.nan, "2", "", True, [], [None], {"k": 1}, [[1]]]


def pinned(template):
    return re.sub(r"@(\w)", r"id(\1)", template)


def walked(template):
    return re.sub(r"@(\w)", r"id(\1) + 0", template)


def outcome(graph, query, params):
    """The rows of `query`, or the text of its error."""
    try:
        return graph.execute(query, params)
    except RuntimeError as error:
        return "error: " + str(error)


def probe(rng, ids):
    """A value to pin by: an id, a fixed value, or a list of them."""
    def one():
        return rng.choice(ids) if ids and rng.random() < 0.6 else rng.choice(FIXED)
    if rng.random() < 0.45:
        return [one() for _ in range(rng.randrange(5))] + ([float(rng.choice(ids))] if ids else [])
    return one()


def ids_of(graph):
    rows = graph.execute("MATCH (n) RETURN id(n) AS i UNION ALL MATCH ()-[r]->() RETURN id(r) AS i")
    return [row["i"] for row in rows]


def change(graphs, rng):
    """One random change made alike to both graphs: by a query (some fail and are undone) or by a
    direct call."""
    ids = ids_of(graphs[0])
    some = rng.choice(ids) if ids else 0
    other = rng.choice(ids) if ids else 0
    labels = rng.choice([":A", ":B", ":A:B", ""])
    k = rng.choice([1, 2, 3, "t", None])
    by_id = "MATCH (n) WHERE id(n) + 0 = $id "
    choices = [
        (f"CREATE (n{labels} {{k: $k}})", {"k": k}),
        (f"CREATE (n{labels})-[:R {{w: 1}}]->(n)", {}),
        ("MATCH (a), (b) WHERE id(a) + 0 = $a AND id(b) + 0 = $b CREATE (a)-[:R {w: $k}]->(b)",
         {"a": some, "b": other, "k": k}),
        ("MATCH (a), (b) WHERE id(a) + 0 = $a AND id(b) + 0 = $b CREATE (a)-[:S]->(b)",
         {"a": some, "b": other}),
        (by_id + "SET n.k = $k", {"id": some, "k": k}),
        (by_id + "SET n:A", {"id": some}),
        (by_id + "REMOVE n:A", {"id": some}),
        (by_id + "DETACH DELETE n", {"id": some}),
        ("MATCH ()-[r]->() WHERE id(r) + 0 = $id DELETE r", {"id": some}),
        # Undone: what they made or deleted before failing comes back as it was.
        ("UNWIND range(1, 3) AS i CREATE (:A {k: i})-[:R]->(:B) WITH i RETURN i - 'x'", {}),
        (by_id + "DETACH DELETE n WITH 1 AS one RETURN one - 'x'", {"id": some}),
    ]
    if rng.random() < 0.1:
        node_labels = rng.choice([["A"], ["B"], []])
        for graph in graphs:
            graph.create_node(node_labels, {"k": k})
        return
    query, params = rng.choice(choices)
    for graph in graphs:
        try:
            graph.execute(query, params)
        except RuntimeError:
            pass


def check(graphs, rng, count):
    ids = ids_of(graphs[0])
    for _ in range(count):
        template = rng.choice(TEMPLATES)
        params = {"v": probe(rng, ids), "vs": [probe(rng, ids) for _ in range(3)]}
        seek = outcome(graphs[0], pinned(template), params)
        walk = outcome(graphs[1], walked(template), params)
        # Compared as text: a NaN the rows hold equals itself there.
        assert repr(seek) == repr(walk), (template, params)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_pinned_elements_answer_as_the_walk_through_random_changes(cls):
    rng = random.Random(61)
    for _ in range(40):
        graphs = [cls(), cls()]
        for _ in range(rng.randrange(4, 10)):
            change(graphs, rng)
        for _ in range(20):
            change(graphs, rng)
            check(graphs, rng, 4)
        assert ids_of(graphs[0]) == ids_of(graphs[1])


# Hand-picked answers on a graph of (1:A)-[0 or 1]->(2:B), a self-loop on 2 and a lone node 3;
# ids are read back, so the cases hold whatever ids a store hands out.
CASES = [
    ("MATCH (x) WHERE id(x) = $n1 * 1.0 RETURN id(x) = $n1 AS found", [{"found": True}]),
    ("MATCH (x) WHERE id(x) = $n1 + 0.5 RETURN x", []),
    ("MATCH (x) WHERE id(x) = toString($n1) RETURN x", []),
    ("MATCH (x) WHERE id(x) IN [$n3, null, $n1, $n3, $r1] RETURN id(x) IN [$n1, $n3] AS found",
     [{"found": True}, {"found": True}]),
    ("MATCH (x:B) WHERE id(x) IN [$n1, $n2] RETURN id(x) = $n2 AS found", [{"found": True}]),
    # An undirected self-loop is one match, an undirected relationship one per direction.
    ("MATCH (a)-[r]-(b) WHERE id(r) = $loop RETURN id(a) = $n2 AND id(b) = $n2 AS loop",
     [{"loop": True}]),
    ("MATCH (a)-[r]-(b) WHERE id(r) = $r1 RETURN count(*) AS c", [{"c": 2}]),
    ("MATCH (a)<-[r]-(b) WHERE id(r) = $r1 RETURN id(a) = $n2 AS found", [{"found": True}]),
    ("MATCH (a)-[r:OTHER]->(b) WHERE id(r) = $r1 RETURN a", []),
    ("MATCH (a:B)-[r]->(b) WHERE id(r) = $r1 RETURN a", []),
    ("OPTIONAL MATCH (x) WHERE id(x) = $r1 + 1000 RETURN x", [{"x": None}]),
]


def small_graph(cls):
    graph = cls()
    graph.execute("CREATE (a:A)-[:T]->(b:B), (b)-[:T]->(b), (:C)")
    (row,) = graph.execute("MATCH (a:A)-[r]->(b:B), (b)-[l]->(b), (c:C) RETURN id(a) AS n1, "
                           "id(b) AS n2, id(c) AS n3, id(r) AS r1, id(l) AS loop")
    return graph, row


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_pins_by_id_answer_by_equality(cls):
    graph, ids = small_graph(cls)
    for query, expected in CASES:
        assert graph.execute(query, ids) == expected, query


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_in_over_a_value_that_is_no_list_fails_only_where_the_walk_compares(cls):
    graph, ids = small_graph(cls)
    query = "MATCH (x) WHERE id(x) IN $v RETURN x"
    with pytest.raises(RuntimeError, match="IN requires a list or string, got INTEGER"):
        graph.execute(query, {"v": 1})
    assert cls().execute(query, {"v": 1}) == []
    assert graph.execute("MATCH (x:Missing) WHERE id(x) IN $v RETURN x", {"v": 1}) == []
