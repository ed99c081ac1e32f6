"""Searches that stop once their answer is known answer exactly what the whole search answers: the
same rows, in the same order, and the same errors, on every store class, over random graphs.

A LIMIT (with its SKIP) may stop the reading clauses before it once it has its rows; each such
query is compared with the same query without SKIP and LIMIT, whose rows are sliced here (an error
of the whole search is the error of the limited one too, and a bad SKIP or LIMIT fails as it does
alone). An existence check (a pattern predicate, EXISTS, their NOT) may stop at its first match;
each is compared with a form that finds every match (`size([pattern | 1]) > 0`), and one whose
start node is looked up by property or pinned by id with a form that walks (`[m.k][0] = $v`,
`id(m) + 0 = $i`). The graphs have hubs, self-loops, parallel relationships, deleted elements and
calls that failed and were undone."""

import math
import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# Property values: numbers, texts (which make `k + 1` fail), null, a list (which makes `k.x` fail).
VALUES = [1, 2, 3, 1.0, "t", None, [1, 2]]

# Queries ending in a RETURN whose SKIP $s LIMIT $l is appended; every kind of reading clause
# before it, with expressions that cannot fail and ones that can.
LIMITED = [
    "MATCH (n) RETURN n.name AS n",
    "MATCH (n:A) RETURN n.k AS k, n.name AS n",
    "MATCH (n:B {k: 1}) RETURN n",
    "MATCH (a)-[r]->(b) RETURN a.name AS a, r.i AS r, b.name AS b",
    "MATCH (a:A)-[:R]-(b) WHERE b.k > 1 RETURN b.name AS b, b.k AS k",
    "MATCH (a)<-[:S]-(b), (c:B) RETURN a.name AS a, b.name AS b, c.name AS c",
    "MATCH (a)-[*1..2]->(b) RETURN a.name AS a, b.name AS b",
    "MATCH (a)-[r]-(a) RETURN a.name AS a, r",
    "OPTIONAL MATCH (a:B)-->(b:A) RETURN a.name AS a, b.name AS b",
    "MATCH (a) OPTIONAL MATCH (a)-[:S]->(b) WHERE b.k = 1 RETURN a.name AS a, b.name AS b",
    "MATCH (a:A) UNWIND [1, null, 2] AS x RETURN a.name AS a, x",
    "UNWIND $list AS x MATCH (a:B) RETURN x, a.name AS a",
    "UNWIND [] AS x MATCH (a) RETURN x, a.name AS a",
    "MATCH (a) WITH a WHERE a.k < 3 MATCH (a)-->(b) RETURN a.name AS a, b.name AS b",
    "MATCH (a) WITH a, a.k AS k WHERE k IS NOT NULL RETURN k, a.name AS a",
    "MATCH (a)-->(b) WITH b AS c, a RETURN c.k AS k, a.name AS a",
    "MATCH (a) WITH a LIMIT 5 MATCH (a)-->(b) RETURN a.name AS a, b.name AS b",
    "MATCH (a) WITH a ORDER BY a.name DESC MATCH (a)-->(b) RETURN a.name AS a, b.name AS b",
    "MATCH (a) WITH DISTINCT a.k AS k MATCH (b {k: k}) RETURN k, b.name AS b",
    "MATCH (a) WITH a SKIP 2 LIMIT 4 MATCH (a)-->(b) RETURN a.name AS a, b.name AS b",
    "MATCH (a)-[r]->(b) RETURN id(a) AS a, id(r) AS r, id(b) AS b",
    "MATCH p = (a)-->(b) RETURN length(p) AS l, b.name AS b",
    # Entity functions of a bound node or relationship, coalesce and CASE cannot fail.
    "MATCH (n:A) RETURN id(n) AS i, labels(n) AS l, keys(n) AS k, properties(n) AS p",
    "MATCH (a)-[r]->(b) RETURN type(r) AS t, startNode(r) AS s, endNode(r) AS e, keys(r) AS k",
    "MATCH (n) RETURN coalesce(n.k, n.name) AS c, CASE WHEN n.k > 1 THEN 'b' ELSE n.name END AS s",
    "MATCH (n) OPTIONAL MATCH (n)-[r:S]->() RETURN type(r) AS t, id(r) AS i, labels(n) AS l",
    "MATCH (a)-[r]->(b) WITH r, a WHERE type(r) = 'S' RETURN properties(r) AS p, labels(a) AS l",
    "MATCH (n) RETURN CASE n.k WHEN 1 THEN id(n) WHEN 't' THEN keys(n) END AS c",
    "MATCH (n) RETURN [(n)-[r]->(m) | type(r)] AS t, [(n)-->(m:A) WHERE m.k > 1 | labels(m)] AS l",
    "MATCH (n) RETURN size([(n)-[:R]->(m) | m]) AS s, size(labels(n)) AS l, size([n.k]) AS k",
    # DISTINCT keeps the first of equal rows: it stops once it has as many as it keeps.
    "MATCH (n) RETURN DISTINCT n.k AS k",
    "MATCH (a)-->(b) RETURN DISTINCT b.name AS b, labels(a) AS l",
    "MATCH (a:A)-[r]-(b) RETURN DISTINCT type(r) AS t, size([(b)-->(c) | c.k]) AS s",
    "MATCH (a) WITH a WHERE a.k < 3 MATCH (a)-->(b) RETURN DISTINCT b",
    # Rows past the limit may fail: computed as the whole search computes them.
    "MATCH (n) RETURN n.k + 1 AS k",
    "MATCH (n) RETURN n.name AS n, n.k.x AS x",
    "MATCH (n) WHERE n.k + 0 > 1 RETURN n.name AS n",
    "MATCH (n) UNWIND n.k AS x RETURN x",
    "MATCH (a)-->(b) WITH b.k + 1 AS k RETURN k",
    "MATCH (a) WITH a WHERE a.k - 1 > 0 RETURN a.name AS a",
    "MATCH (a) MATCH (a)-->(b {k: a.k + 1}) RETURN b.name AS b",
    "MATCH (a), p = shortestPath((a)-[*]->(b)-->(c)) RETURN a.name AS a",
    "MATCH (n) RETURN n.k AS k, size($list) + n.k AS s",
    "MATCH (a)-[r]->(b) RETURN a.name AS a, type(a) AS t",
    "MATCH (n) RETURN keys(n.k) AS k, labels(n) AS l",
    "MATCH (a)-[r*1..2]->(b) RETURN type(r) AS t",
    "MATCH (n) RETURN coalesce(n.name, n.k + 1) AS c",
    "MATCH (n) RETURN CASE WHEN n.k + 1 > 2 THEN 1 END AS c",
    "MATCH (n) RETURN [(n)-->(m) | m.k + 1] AS k",
    "MATCH (n) RETURN [(n)-[*1..2]->(m) WHERE m.k.x IS NULL | m.name] AS k",
    "MATCH (n) RETURN DISTINCT n.k + 1 AS k",
    "MATCH (n) RETURN DISTINCT size(n.k) AS s",
]

# (existence form, a form that finds every match); n is each node in turn.
EXISTENCE = [
    ("(n)-->()", "size([(n)-->() | 1]) > 0"),
    ("(n)<--()", "size([(n)<--() | 1]) > 0"),
    ("NOT (n)<-[:R]-()", "NOT size([(n)<-[:R]-() | 1]) > 0"),
    ("(n)-[:S]-(:A)", "size([(n)-[:S]-(:A) | 1]) > 0"),
    ("(n)-->()-->(n)", "size([(n)-->()-->(n) | 1]) > 0"),
    # One step to any node: read off the node's relationships (self-loops both ways).
    ("(n)--()", "size([(n)--() | 1]) > 0"),
    ("NOT (n)--()", "NOT size([(n)--() | 1]) > 0"),
    ("(n)-[:S]->()", "size([(n)-[:S]->() | 1]) > 0"),
    ("(n)-[:R]-()", "size([(n)-[:R]-() | 1]) > 0"),
    ("(n)<-[:S|R]-()", "size([(n)<-[:S|R]-() | 1]) > 0"),
    ("NOT (n)-[:T]-()", "NOT size([(n)-[:T]-() | 1]) > 0"),
    ("EXISTS { (n)<-[:S]-() }", "size([(n)<-[:S]-() | 1]) > 0"),
    ("EXISTS { (n)-[r]-(m) WHERE m.k > 1 }", "size([(n)-[r]-(m) WHERE m.k > 1 | 1]) > 0"),
    ("EXISTS { (n)-->(m) WHERE m.k + 1 > 2 }", "size([(n)-->(m) WHERE m.k + 1 > 2 | 1]) > 0"),
    ("NOT EXISTS { (n)-[:R]->(m {k: 1}) }", "NOT size([(n)-[:R]->(m {k: 1}) | 1]) > 0"),
    ("EXISTS { MATCH (n)-->(m) }", "size([(n)-->(m) | 1]) > 0"),
    ("EXISTS { MATCH (n)<-[:S]-(m) WHERE m.k = 2 RETURN m }",
     "size([(n)<-[:S]-(m) WHERE m.k = 2 | 1]) > 0"),
    ("EXISTS { MATCH (n)-->(m) WITH m WHERE m.k < 3 MATCH (m)-->(o) }",
     "size([(n)-->(m) WHERE m.k < 3 AND size([(m)-->(o) | 1]) > 0 | 1]) > 0"),
    ("NOT EXISTS { MATCH (n)-->(m) RETURN m.k + 1 AS x }",
     "NOT size([(n)-->(m) | m.k + 1]) > 0"),
    ("EXISTS { MATCH (n)-->(m) UNWIND [1, 2] AS x }", "size([(n)-->(m) | 1]) > 0"),
    ("EXISTS { MATCH (n)-->(m) UNWIND m.k AS x }",
     "EXISTS { MATCH (n)-->(m) UNWIND m.k AS x RETURN x, count(*) AS c }"),
    ("EXISTS { MATCH (n)-[:R]->(m) UNION MATCH (n)<-[:S]-(m) }",
     "size([(n)-[:R]->(m) | 1]) > 0 OR size([(n)<-[:S]-(m) | 1]) > 0"),
]

# (a form whose start is looked up or pinned, a form that walks); $v a property value, $i an id.
# A property entry of $walked is the value $v, by an expression no lookup takes (it calls rand).
WALKED = "CASE WHEN rand() < 2 THEN $v END"
LOOKED_UP = [
    ("RETURN EXISTS { (m:A {k: $v}) } AS e", "RETURN EXISTS { (m:A {k: $walked}) } AS e"),
    ("RETURN EXISTS { (m:B) WHERE m.k = $v } AS e",
     "RETURN EXISTS { MATCH (m:B) WHERE [m.k][0] = $v } AS e"),
    ("MATCH (n) WHERE (:A {k: $v})-->(n) RETURN id(n) AS n",
     "MATCH (n) WHERE (:A {k: $walked})-->(n) RETURN id(n) AS n"),
    ("MATCH (n) RETURN [(m:A {k: $v})-[r]-(n) | id(r)] AS l",
     "MATCH (n) RETURN [(m:A {k: $walked})-[r]-(n) | id(r)] AS l"),
    ("RETURN [(m:B)-->(x) WHERE m.k = $v | id(x)] AS l",
     "RETURN [(m:B)-->(x) WHERE [m.k][0] = $v | id(x)] AS l"),
    ("RETURN [(m:A)-->(x) WHERE m.k IN [$v, 2] | id(x)] AS l",
     "RETURN [(m:A)-->(x) WHERE [m.k][0] IN [$v, 2] | id(x)] AS l"),
    ("RETURN [(m)-->(x) WHERE id(m) = $i | id(x)] AS l",
     "RETURN [(m)-->(x) WHERE id(m) + 0 = $i | id(x)] AS l"),
    ("RETURN [(m)-[r]->(x) WHERE id(r) IN [$i, 1] | id(x)] AS l",
     "RETURN [(m)-[r]->(x) WHERE id(r) + 0 IN [$i, 1] | id(x)] AS l"),
    ("MATCH (n) WHERE EXISTS { (m:A)-->(n) WHERE m.k = n.k } RETURN id(n) AS n",
     "MATCH (n) WHERE EXISTS { (m:A)-->(n) WHERE [m.k][0] = n.k } RETURN id(n) AS n"),
]

# One free step from a scanned node, which a scan that binds its node by id answers from the
# node's relationships, a batch of nodes at a time where the rest of the query allows: (the form,
# a form that finds every match); n is each node of a label in turn.
FREE_STEPS = [
    ("(n)<-[:R]-()", "size([(n)<-[:R]-() | 1]) > 0"),
    ("NOT (n)-[:S]->()", "NOT size([(n)-[:S]->() | 1]) > 0"),
    ("(n)-[:R|S]-()", "size([(n)-[:R|S]-() | 1]) > 0"),
    ("(n)-[:T|R]->()", "size([(n)-[:T|R]->() | 1]) > 0"),
    ("NOT (n)-[:T]-()", "NOT size([(n)-[:T]-() | 1]) > 0"),
    ("(n)--()", "size([(n)--() | 1]) > 0"),
    ("EXISTS { (n)<-[:S]-() }", "size([(n)<-[:S]-() | 1]) > 0"),
    ("NOT EXISTS { MATCH (n)-[:R]-() }", "NOT size([(n)-[:R]-() | 1]) > 0"),
    ("EXISTS { MATCH (n)-[:S]->(m) }", "size([(n)-[:S]->(m) | 1]) > 0"),
]

# Queries over the nodes of a label around a free step {}: counted, grouped, sorted, beside a
# property read that fails for some values (`n.k + 1`), row by row, and from the far end of a
# relationship.
AROUND_FREE_STEPS = [
    "MATCH (n:A) WHERE {} RETURN count(*) AS c",
    "MATCH (n:B) WHERE {} AND n.k > 1 RETURN n.k AS k, count(*) AS c",
    "MATCH (n:A) WHERE n.k + 1 > 2 OR {} RETURN count(*) AS c",
    "MATCH (n:A) WHERE {} RETURN n.name AS n",
    "MATCH (n:B) WHERE {} RETURN n.name AS n ORDER BY n.k LIMIT 4",
    "MATCH (n:A) RETURN {} AS e, count(*) AS c",
    "MATCH (n:A) RETURN sum(CASE WHEN {} THEN 1 ELSE 0 END) AS s",
    "MATCH (a:A)-[:R]->(n) WHERE {} RETURN n.name AS n",
]

COUNTS = [(0, 0), (0, 1), (0, 2), (1, 3), (3, 1), (0, 100), (None, 2), (2, None), (-1, 1), (0, -1),
          (0, 1.5), ("1", 1)]
PROBES = [1, 2, 1.0, "t", None, math.nan, [1, 2], 7]


def outcome(graph, query, params):
    """The rows of `query`, or the text of its error."""
    try:
        return graph.execute(query, params)
    except RuntimeError as error:
        return "error: " + str(error)


def random_graph(cls, rng):
    """About 30 nodes labelled A, B, both or none, with random values of k; relationships R and S
    at random, self-loops and parallel ones among them, and a hub; then random deletions and calls
    that fail and are undone; then a few more nodes and relationships."""
    graph = cls()
    for i in range(rng.randrange(20, 30)):
        labels = rng.choice([":A", ":B", ":A:B", ""])
        graph.execute(f"CREATE (n{labels} {{k: $k, name: $name}})",
                      {"k": rng.choice(VALUES), "name": f"n{i}"})
    ids = [row["i"] for row in graph.execute("MATCH (n) RETURN id(n) AS i")]
    hub = rng.choice(ids)
    pairs = [(rng.choice(ids), rng.choice(ids)) for _ in range(40)]
    pairs += [(rng.choice(ids), hub) for _ in range(25)] + [(hub, rng.choice(ids)) for _ in range(5)]
    pairs += [(a, a) for a in rng.sample(ids, 3)] + [pairs[0]] * 2
    for a, b in pairs:  # relationships named by a random i
        graph.execute("MATCH (a), (b) WHERE id(a) + 0 = $a AND id(b) + 0 = $b "
                      f"CREATE (a)-[:{rng.choice('RS')} {{k: $k, i: $i}}]->(b)",
                      {"a": a, "b": b, "k": rng.choice(VALUES), "i": rng.random()})
    for _ in range(4):
        some = rng.choice(ids)
        for query in ["MATCH (n) WHERE id(n) + 0 = $id DETACH DELETE n",
                      "MATCH (n)-[r]->() WHERE id(n) + 0 = $id DELETE r",
                      "MATCH (n) WHERE id(n) + 0 = $id DETACH DELETE n WITH 1 AS x RETURN x - 'x'",
                      "MATCH (n) WHERE id(n) + 0 = $id CREATE (n)-[:R]->(:A {k: 1}) "
                      "WITH n RETURN n.k - 'x'",
                      "MATCH (n)-[r]->() WHERE id(n) + 0 = $id DELETE r "
                      "WITH DISTINCT n CREATE (n)-[:S]->(n) WITH n RETURN n.k - 'x'"]:
            if rng.random() < 0.5:
                outcome(graph, query, {"id": some})
    # Lists emptied above fill again, and freed node slots are taken again.
    for _ in range(2):
        graph.execute("CREATE (:A:B {k: 1})")
    ids = [row["i"] for row in graph.execute("MATCH (n) RETURN id(n) AS i")]
    for _ in range(12):
        graph.execute("MATCH (a), (b) WHERE id(a) + 0 = $a AND id(b) + 0 = $b "
                      f"CREATE (a)-[:{rng.choice('RS')}]->(b)",
                      {"a": rng.choice(ids), "b": rng.choice(ids)})
    return graph


def limited(graph, query, skip, limit, params):
    """What `query SKIP $s LIMIT $l` answers, from the query without them."""
    whole = outcome(graph, query, params)
    if isinstance(whole, str):
        return whole
    counts = outcome(graph, "RETURN 1 AS one SKIP $s LIMIT $l", {"s": skip, "l": limit})
    if isinstance(counts, str):
        return counts
    start = skip or 0
    return whole[start:] if limit is None else whole[start:start + limit]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_limit_answers_as_the_whole_search_sliced(cls):
    rng = random.Random(66)
    for _ in range(3):
        graph = random_graph(cls, rng)
        for query in LIMITED:
            for skip, limit in COUNTS:
                params = {"s": skip, "l": limit, "list": [1, None, "x"]}
                assert outcome(graph, query + " SKIP $s LIMIT $l", params) == \
                    limited(graph, query, skip, limit, params), (query, skip, limit)


def assert_forms_agree(cls, seed, forms, queries, runs=1):
    """On three random graphs, each of `queries` around each (form, plain form) of `forms` (an
    existence form and a counting form, say) answers with the form, `runs` times, as with the plain
    form."""
    rng = random.Random(seed)
    for _ in range(3):
        graph = random_graph(cls, rng)
        for form, plain in forms:
            for query in queries:
                expected = outcome(graph, query.format(plain), {})
                for _ in range(runs):
                    assert outcome(graph, query.format(form), {}) == expected, (form, query)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_existence_answers_as_the_count_of_every_match(cls):
    assert_forms_agree(cls, 67, EXISTENCE, ["MATCH (n) WHERE {} RETURN id(n) AS n",
                                                      "MATCH (n) RETURN id(n) AS n, {} AS e"])


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_free_step_from_a_scanned_node_answers_as_the_count_of_every_match(cls):
    # Each query runs twice: a label's columns are made when a scan asks for them the second time.
    assert_forms_agree(cls, 70, FREE_STEPS, AROUND_FREE_STEPS, runs=2)


# Pattern comprehensions whose elements nothing reads but their properties bind them by id; each
# beside a plain form that reads them whole as well (as the first item of a list), so binds their
# values. Properties of every kind make some of them fail.
COMPREHENSIONS = [
    ("[(n)-[:R]->(m) | m.k]", "[(n)-[:R]->(m) | [m.k, m][0]]"),
    ("[(n)<-[r]-(m) WHERE m.k > 1 | r.k]", "[(n)<-[r]-(m) WHERE m.k > 1 | [r.k, r, m][0]]"),
    ("[(n)-[r:R|S]-(m) | m.k + r.k]", "[(n)-[r:R|S]-(m) | [m.k + r.k, m, r][0]]"),
    ("[(n)-->(m)-[s]->(x) WHERE x.k <> m.k | x.name + s.k]",
     "[(n)-->(m)-[s]->(x) WHERE x.k <> m.k | [x.name + s.k, m, s, x][0]]"),
    ("[(n)-->(m) WHERE (m)-[:S]->() | m.name]", "[(n)-->(m) WHERE (m)-[:S]->() | [m.name, m][0]]"),
    ("[(n)-->(m)-->(m) | m.k]", "[(n)-->(m)-->(m) | [m.k, m][0]]"),
    ("[(n)-[r]->(m)<-[s]-(n) | s.k]", "[(n)-[r]->(m)<-[s]-(n) | [s.k, s, r, m][0]]"),
    ("[(n)-[*1..2]->(m) | m.k.x]", "[(n)-[*1..2]->(m) | [m.k.x, m][0]]"),
    ("[(n)-->(m:A {k: 1})<-[:S]-(x) | x.name]", "[(n)-->(m:A {k: 1})<-[:S]-(x) | [x.name, x][0]]"),
    ("[(n)-->(m) | [(m)-->(x) | x.k]]", "[(n)-->(m) | [[(m)-->(x) | [x.k, x][0]], m][0]]"),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_comprehension_binding_by_id_answers_as_one_binding_values(cls):
    assert_forms_agree(cls, 71, COMPREHENSIONS, ["MATCH (n) RETURN n.name AS n, {} AS c",
                                                 "MATCH (n:A) RETURN {} AS c LIMIT 3",
                                                 "MATCH (n) WHERE size({}) > 1 RETURN n.name AS n"])


# Pattern comprehensions from a node of the MATCH that nothing else reads but its properties, which
# the scan then binds by id; each beside a plain form that reads the node whole as well, so binds
# its value. Around them, scans of every kind, a null start and a far node bound by an earlier
# clause.
COMPREHENSION_STARTS = [
    ("[(n)-[:R]->(m) | m.k]", "[(n)-[:R]->(m) | [m.k, n][0]]"),
    ("[(n)<-[r]-(m) WHERE m.k > n.k | r.k]", "[(n)<-[r]-(m) WHERE m.k > n.k | [r.k, n][0]]"),
    ("[(n)-[r:R|S]-(m) | m.name + n.k]", "[(n)-[r:R|S]-(m) | [m.name + n.k, n][0]]"),
    ("[(n)-->()-[s]->(x) WHERE x.k <> n.k | x.name]",
     "[(n)-->()-[s]->(x) WHERE x.k <> n.k | [x.name, n][0]]"),
    ("[(n)-[*1..2]-(m:A) | m.k.x]", "[(n)-[*1..2]-(m:A) | [m.k.x, n][0]]"),
    ("[(n:A {k: 1})-->(m) | labels(m)]", "[(n:A {k: 1})-->(m) | [labels(m), n][0]]"),
    ("[(n)-->(m)-->(n) | m.name]", "[(n)-->(m)-->(n) | [m.name, n][0]]"),
    ("[(n)-[:S]->(c) | c.name]", "[(n)-[:S]->(c) | [c.name, n][0]]"),
    ("[(n)-->(m) | [(n)<--(x) | x.k]]", "[(n)-->(m) | [[(n)<--(x) | x.k], n][0]]"),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_comprehension_from_a_node_bound_by_id_answers_as_from_its_value(cls):
    assert_forms_agree(cls, 72, COMPREHENSION_STARTS, [
        "MATCH (n) RETURN n.name AS n, {} AS c",
        "MATCH (n:A) RETURN {} AS c LIMIT 3",
        "MATCH (n:B) WHERE n.k > 1 RETURN {} AS c ORDER BY n.name DESC",
        "MATCH (n) WHERE size({}) > 1 RETURN n.name AS n",
        "MATCH (c:B) MATCH (n) RETURN n.name AS n, c.name AS b, {} AS x",
        "MATCH (n)-[r]->(o) RETURN r.i AS r, {} AS c",
        "OPTIONAL MATCH (n:A)-[:S]->(:B) RETURN {} AS c",
        "MATCH (n:A) WITH n, n.k AS k RETURN k, {} AS c",
        "MATCH (n) RETURN count(*) AS c, sum(size({})) AS s",
    ])


# Pattern comprehensions of a short chain from their bound start, whose matches are read off the
# lists of the nodes they reach; each beside the same comprehension naming its path, which the
# search finds.
SHORT_CHAINS = ["(n)-[:R]->(m) | m.k", "(n)<-[r]-(m) WHERE m.k > 1 | r.k + m.k",
                "(n)-[r:R|S]-(m) | [r.i, m.name]", "(n:A)-[r {k: 1}]->(m:B) | m",
                "(n {k: 2})-[r]-(m:A {k: 1}) WHERE r.k <> n.k | r", "(n)-[:S]-() | n.name",
                "(n)-->(m) WHERE m.k.x IS NULL | labels(m)", "(n)-[:T]->(m) | m",
                "(n)-->()-[s]->(x) WHERE x.k <> n.k | x.name", "(n)-[a]-(m)-[b]-(x) | [a.i, b.i]",
                "(n)<-[:R]-(:A)-[:S]->(x {k: 1}) | x", "(n)-->()<--()-[r]-(x) | r.k * 2",
                "(n)-->()-->()-->()-->(x) | x.name", "(n)-->()-->()-->()-->()-->(x) | x.name"]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_comprehension_of_a_short_chain_answers_as_the_search(cls):
    forms = [(f"[{chain}]", f"[p = {chain}]") for chain in SHORT_CHAINS]
    assert_forms_agree(cls, 73, forms, ["MATCH (n) RETURN n.name AS n, {} AS c",
                                        "MATCH (n) RETURN n, {} AS c ORDER BY n.name LIMIT 4",
                                        "OPTIONAL MATCH (n:A)-[:S]->(:B) RETURN {} AS c",
                                        "MATCH (a)-[n]->() RETURN {} AS c",
                                        "UNWIND [1, 'x', null] AS n RETURN {} AS c"])


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_existence_from_a_value_that_is_no_stored_node_is_false(cls):
    # Null, other values and a node deleted by the query: as a comprehension finds no match. Each
    # query runs on a graph of its own, as the deletion stays.
    def run(query):
        return outcome(random_graph(cls, random.Random(68)), query, {})

    for bound in ["OPTIONAL MATCH (n:Z)", "WITH 1 AS n", "WITH 'x' AS n", "MATCH ()-[n]->()",
                  "MATCH (m) WITH [m] AS n", "MATCH (n:A) DETACH DELETE n WITH n"]:
        for stopping, counting in [("(n)-->()", "size([(n)-->() | 1]) > 0"),
                                   ("(n)-[:R]-()", "size([(n)-[:R]-() | 1]) > 0")]:
            query = bound + " RETURN {} AS e, NOT {} AS f"
            assert run(query.format(stopping, stopping)) == \
                run(query.format(counting, counting)), (bound, stopping)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_looked_up_start_answers_as_the_walk(cls):
    rng = random.Random(69)
    for _ in range(3):
        graph = random_graph(cls, rng)
        ids = [row["i"] for row in graph.execute(
            "MATCH (n) RETURN id(n) AS i UNION ALL MATCH ()-[r]->() RETURN id(r) AS i")]
        for looked_up, walked in LOOKED_UP:
            for value in PROBES:
                params = {"v": value, "i": rng.choice(ids + [None, -1, "x"])}
                assert outcome(graph, looked_up, params) == \
                    outcome(graph, walked.replace("$walked", WALKED), params), (looked_up, params)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_walk_that_a_set_extends_as_it_goes_sees_none_of_it(cls):
    # The match feeds the SET as it finds its rows; the label's walk is longer than its first go.
    graph = cls()
    graph.execute("UNWIND range(0, 99) AS i CREATE (:N {i: i})")
    graph.execute("MATCH (a:N), (b:N) WHERE b.i = a.i + 1 CREATE (a)-[:R]->(b)")
    graph.execute("MATCH (n:N) WHERE n.i < 40 SET n:A")
    graph.execute("MATCH (n:A)-->(m) SET m:A")
    assert graph.execute("MATCH (n:A) RETURN count(*) AS c") == [{"c": 41}]
