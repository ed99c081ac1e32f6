"""Start nodes found by property answer exactly what a walk of the label answers: the same nodes,
in the same order, on every store class, through random changes of every kind.

The store keeps an equality lookup per (label, key) once a query has looked the pair up, and from
then on follows every change: each check below runs the looked-up form of a query beside a form
that must walk the label (the node bound first, then checked), after each random change."""

import math
import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# Stored values: numbers that equal across Integer and Float and numbers that do not, texts,
# Booleans, lists; 1 most often, so that many nodes share it.
VALUES = [1, 1, 1, 1, 1.0, 0, -0.0, 2.5, 2**53 + 1, float(2**53), "1", "a", "", True, False,
          [1, 2], [1.0, 2], [], ["a", 1]]
# Probes: every stored value, and values the lookup does not serve.
PROBES = VALUES + [None, math.nan, [1, None], {"k": 1}, 7]

# (looked up, walked): the walked form binds the node first, so its pattern or WHERE checks a
# bound node and no lookup applies.
PAIRS = [
    ("MATCH (n:A {k: $v}) RETURN id(n) AS n",
     "MATCH (n:A) WITH n MATCH (n {k: $v}) RETURN id(n) AS n"),
    ("MATCH (n:A {k: $v})-[r]->(m) RETURN id(n) AS n, id(r) AS r, id(m) AS m",
     "MATCH (n:A) WITH n MATCH (n {k: $v})-[r]->(m) RETURN id(n) AS n, id(r) AS r, id(m) AS m"),
    ("MATCH (n:A:B {k: $v})-->() RETURN count(*) AS c",
     "MATCH (n:A:B) WITH n MATCH (n {k: $v})-->() RETURN count(*) AS c"),
    ("MATCH (n:B) WHERE n.k = $v AND n.x IS NULL RETURN id(n) AS n",
     "MATCH (n:B) WITH n WHERE n.k = $v AND n.x IS NULL RETURN id(n) AS n"),
    ("UNWIND $vs AS v MATCH (n:A {k: v}), (m:B {k: v}) RETURN id(n) AS n, id(m) AS m",
     "UNWIND $vs AS v MATCH (n:A), (m:B) WITH v, n, m MATCH (n {k: v}), (m {k: v}) "
     "RETURN id(n) AS n, id(m) AS m"),
]




def by_entry(label, value):
    """A start node found by the property entry `k: value`, and the same entry on a bound node."""
    return (f"MATCH (n:{label} {{k: {value}}}) RETURN id(n) AS n",
            f"MATCH (n:{label}) WITH n MATCH (n {{k: {value}}}) RETURN id(n) AS n")


# Computed values, served by the lookup when they read only the row and repeat, and values it must
# not serve; where computing one fails (abs of a text, toInteger of a list) the error is the walk's,
# none on a label without nodes (Z is never created, C only now and then).
COMPUTED = [
    ("MATCH (n:B) WHERE n.k = true RETURN id(n) AS n",
     "MATCH (n:B) WITH n WHERE n.k = true RETURN id(n) AS n"),
    ("MATCH (n:B) WHERE n.k = abs($v) RETURN id(n) AS n",
     "MATCH (n:B) WITH n WHERE n.k = abs($v) RETURN id(n) AS n"),
    ("UNWIND $vs AS v MATCH (n:A) WHERE n.k = coalesce(v, 0) AND n.x IS NULL RETURN id(n) AS n",
     "UNWIND $vs AS v MATCH (n:A) WITH v, n WHERE n.k = coalesce(v, 0) AND n.x IS NULL "
     "RETURN id(n) AS n"),
    by_entry("A", "abs($v)"),
    by_entry("C", "abs($v)"),
    by_entry("Z", "abs($v)"),
    by_entry("A", "toInteger($v) + 1"),
    by_entry("C", "toInteger($v) + 1"),
    by_entry("A", "toString($v)"),
    by_entry("A", "CASE WHEN $v IS NULL THEN 1 ELSE head([$v]) END"),
    by_entry("A:B", "[x IN [$v] WHERE x = x | x][0]"),
    by_entry("A", "reduce(s = $v, x IN [1] | s)"),
    by_entry("A", "all(x IN [$v] WHERE x = 1)"),
    by_entry("A", "CASE WHEN rand() < 2 THEN $v END"),
]


def rebound(template):
    """A query whose value `length(p)` reads a path, and its twin, whose value the lookup never
    serves (rand): the walk computes the value again for each node it checks."""
    return (template.format(v="length(p)"),
            template.format(v="CASE WHEN rand() < 2 THEN length(p) END"))


# Paths bound again by the pattern after the value reads them (the old path of a :B node, of
# length 0, the new of length 1), and bound before it by an earlier part.
OLD_PATH = "MATCH p = (:B) WITH p LIMIT 1 "
REBOUND = [
    OLD_PATH + "MATCH (n:A), p = (:B)-[:R]->() WHERE n.k = {v} RETURN id(n) AS n",
    OLD_PATH + "MATCH (n:A {{k: {v}}}), p = (:B)-[:R]->() RETURN id(n) AS n",
    OLD_PATH + "MATCH p = (n:A {{k: {v}}})-[:R]->() RETURN id(n) AS n",
    OLD_PATH + "MATCH (n:A {{k: {v}}}), p = shortestPath((:B)-[:R*]->()) RETURN id(n) AS n",
    OLD_PATH + "OPTIONAL MATCH (n:A), p = (:B)-[:R]->() WHERE n.k = {v} RETURN id(n) AS n",
    "MATCH p = (:B)-[:R]->(), (n:A {{k: {v}}}) RETURN id(n) AS n",
]

# MERGE by a computed value, the value repeated so that a later row finds what an earlier created,
# against the same MERGE by a value the lookup does not serve: the second must find exactly what
# the first found or created. NaN is left out: a MERGE by NaN creates a node every time.
MERGE_PAIR = (
    "UNWIND [$v, 1, $v] AS v MERGE (n:A {k: head([v])}) RETURN id(n) AS n",
    "UNWIND [$v, 1, $v] AS v MERGE (n:A {k: CASE WHEN rand() < 2 THEN v END}) RETURN id(n) AS n",
)


def value_text(value):
    return repr(value)


def outcome(graph, query, params):
    """The rows of `query`, or the text of its error."""
    try:
        return graph.execute(query, params)
    except RuntimeError as error:
        return str(error)


def check(graph):
    for looked_up, walked in PAIRS + COMPUTED + [rebound(t) for t in REBOUND]:
        if "$vs" in looked_up:
            params = {"vs": PROBES}
            assert outcome(graph, looked_up, params) == outcome(graph, walked, params), looked_up
            continue
        for value in PROBES if "$v" in looked_up else [None]:
            params = {"v": value}
            assert outcome(graph, looked_up, params) == outcome(graph, walked, params), \
                (looked_up, value_text(value))
    for value in PROBES:
        if isinstance(value, float) and math.isnan(value):
            continue
        params = {"v": value}
        assert outcome(graph, MERGE_PAIR[0], params) == outcome(graph, MERGE_PAIR[1], params), \
            value_text(value)


def node_ids(graph):
    return [row["n"] for row in graph.execute("MATCH (n) RETURN id(n) AS n")]


def change(graph, rng, values=VALUES):
    """One random change to one of `values`, by a query (some of which fail and are rolled back) or
    a direct call."""
    ids = node_ids(graph)
    value = rng.choice(values)
    some = rng.choice(ids) if ids else 0
    other = rng.choice(ids) if ids else 0
    labels = rng.choice([":A", ":B", ":A:B", ":C", ""])
    by_id = "MATCH (n) WHERE id(n) = $id "
    choices = [
        (f"CREATE (n{labels} {{k: $v}})", {"v": value}),
        (f"CREATE (n{labels})", {}),
        (by_id + "SET n.k = $v", {"id": some, "v": value}),
        (by_id + "SET n.k = 0.0 / 0.0", {"id": some}),
        (by_id + "REMOVE n.k", {"id": some}),
        (by_id + "SET n = {x: 1, k: $v}", {"id": some, "v": value}),
        (by_id + "SET n = {}", {"id": some}),
        (by_id + "SET n += {k: $v}", {"id": some, "v": value}),
        (by_id + "SET n:A", {"id": some}),
        (by_id + "SET n:B:A", {"id": some}),
        (by_id + "REMOVE n:A", {"id": some}),
        (by_id + "REMOVE n:B", {"id": some}),
        (by_id + "DETACH DELETE n", {"id": some}),
        ("MERGE (n:A {k: $v}) ON CREATE SET n.x = 1", {"v": value}),
        ("MERGE (n:B {k: $v}) ON MATCH SET n.k = 2.5", {"v": value}),
        ("MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b CREATE (a)-[:R]->(b)",
         {"a": some, "b": other}),
        # Rolled back: the changes made before the failure are undone.
        (by_id + "SET n.k = $v, n:A REMOVE n:B WITH n RETURN n.k - 'x'",
         {"id": some, "v": value}),
        ("UNWIND [1, 2] AS i CREATE (:A:B {k: $v}) WITH i RETURN i - 'x'", {"v": value}),
        (by_id + "DETACH DELETE n WITH 1 AS one RETURN one - 'x'", {"id": some}),
    ]
    if rng.random() < 0.1:
        graph.create_node(rng.choice([["A"], ["A", "B"], ["B"]]), {"k": value})
        return
    query, params = rng.choice(choices)
    try:
        graph.execute(query, params)
    except RuntimeError:
        pass


def random_graph(cls, rng):
    """A graph of 40 nodes labelled A, B or both, most of them with a random value of k."""
    graph = cls()
    for _ in range(40):
        labels = rng.choice([["A"], ["A", "B"], ["B"], ["A"]])
        properties = {"k": rng.choice(VALUES)} if rng.random() < 0.9 else {}
        graph.create_node(labels, properties)
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_lookup_answers_as_the_label_walk_through_random_changes(cls, tmp_path):
    rng = random.Random(27)
    graph = random_graph(cls, rng)
    check(graph)  # makes the pairs' tables
    for _ in range(100):
        change(graph, rng)
        check(graph)
    path = tmp_path / "graph.json"
    graph.save(str(path))
    loaded = cls.load(str(path))
    check(loaded)


# Every form that binds a path again, on a graph where the old path's length (0) and the new one's
# (1) both find an :L node, each run on a graph of its own (MERGE creates).
REBOUND_FORMS = [
    "MATCH p = (:A) WITH p MATCH (n:L), p = (:A)-[:R]->() WHERE n.k = {v} RETURN n.k",
    "MATCH p = (:A) WITH p MATCH (n:L {{k: {v}}}), p = (:A)-[:R]->() RETURN n.k",
    "MATCH p = (:A) WITH p MATCH p = (n:L {{k: {v}}})-[:R]->() RETURN n.k",
    "MATCH p = (:A) WITH p MATCH (n:L), p = shortestPath((:A)-[:R*]->(:B)) WHERE n.k = {v} "
    "RETURN n.k",
    "MATCH p = (:A) WITH p MATCH (n:L {{k: {v}}}), p = shortestPath((:A)-[:R*]->(:B)) RETURN n.k",
    "MATCH p = (:A) WITH p MATCH p = shortestPath((n:L {{k: {v}}})-[*]->(:B)) RETURN n.k",
    "MATCH p = (:A) WITH p OPTIONAL MATCH (n:L), p = (:A)-[:R]->() WHERE n.k = {v} RETURN n.k",
    "MATCH p = (:A) WITH p OPTIONAL MATCH (n:L {{k: {v}}}), p = (:A)-[:R]->() RETURN n.k",
    "MATCH p = (:A) WITH p MERGE p = (n:L {{k: {v}}})-[:R]->(:B) RETURN n.k",
]


def path_graph(cls):
    graph = cls()
    graph.execute("CREATE (:A)-[:R]->(:B), (:L {k: 0})-[:R]->(:B), (:L {k: 1})-[:R]->(:B), "
                  "(:L {k: 2})")
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("template", REBOUND_FORMS)
def test_a_value_reading_a_path_the_pattern_binds_again_is_walked(cls, template):
    looked_up, walked = rebound(template)
    assert path_graph(cls).execute(looked_up) == path_graph(cls).execute(walked)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_the_path_bound_again_is_the_one_the_where_reads(cls):
    query = ("MATCH p = (:A) WITH p MATCH (n:L), p = (:A)-[:R]->() WHERE n.k = length(p) "
             "RETURN n.k")
    assert path_graph(cls).execute(query) == [{"n.k": 1}]


# A value too large to compute: the walk computes it only for a node that reaches the entry, so
# where none does (no node has both labels, or none passes the entry before it) the answer is [].
HUGE = "size(range(0, 4611686018427387904))"
UNCOMPUTED = [
    f"MATCH (n:L:Zz {{k: {HUGE}}}) RETURN n",
    f"MATCH (n:L:Zz {{k: {HUGE}}})-->() RETURN n",
    f"MATCH (n:L:Zz) WHERE n.k = {HUGE} RETURN n",
    f"MATCH (n:L {{j: null, k: {HUGE}}}) RETURN n",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_running_out_of_memory_computing_the_value_walks_the_label(cls):
    graph = cls()
    graph.create_node(["L"], {"j": 1})
    for query in UNCOMPUTED:
        assert graph.execute(query) == [], query
    # Where the walk reaches the entry, it fails there.
    with pytest.raises(MemoryError):
        graph.execute(f"MATCH (n:L {{k: {HUGE}}}) RETURN n")


# `n.k IN list`: the nodes holding any element of the list are looked up. List elements: every
# stored value and probe, numbers equal across kinds, lists and maps holding null (unknown, never
# equal, against a stored list), nested lists, texts.
ELEMENTS = PROBES + [3, 3.0, -0.0, [1, None], [None, 2], [[1, 2]], {"k": None}, [None], "x", 2.5]
# Values that are no list: IN searches a text, gives null for null and fails on anything else,
# where the walk reaches a node that gets that far.
NOT_LISTS = [None, 5, "1a", "", {"k": 1}, True]

# Each form with its list as `{v}`: the looked-up form takes the list as written, the walked one
# computes it afresh for each node (rand), so that the label is walked and the list searched item
# by item. Labels C (now and then) and Z (never) may have no node.
IN_FORMS = [
    ("MATCH (n:A) WHERE n.k IN {v} RETURN id(n) AS n", "$vs"),
    ("MATCH (n:B) WHERE n.x IS NULL AND n.k IN {v} RETURN id(n) AS n", "$vs"),
    ("MATCH (n:A:B)-[r]-(m) WHERE n.k IN {v} RETURN id(n) AS n, id(r) AS r, id(m) AS m", "$vs"),
    ("MATCH (m:B), (n:A) WHERE n.k IN {v} AND m.k = 1 RETURN id(m) AS m, id(n) AS n", "$vs"),
    ("MATCH (n:A), (m:B) WHERE n.k IN {v} AND m.k IN [1, 'a'] RETURN id(n) AS n, id(m) AS m",
     "$vs"),
    ("UNWIND [0, 1] AS i OPTIONAL MATCH (n:A) WHERE n.k IN {v} RETURN i, id(n) AS n", "$vs"),
    ("MATCH (n:A) WHERE n.k IN {v} + [date('2020-01-01')] RETURN id(n) AS n", "$vs"),
    ("MATCH (n:C) WHERE n.k IN {v} RETURN id(n) AS n", "$vs"),
    ("MATCH (n:Z) WHERE n.k IN {v} RETURN id(n) AS n", "$vs"),
    ("UNWIND [$vs, [1, 2.5], null] AS vs MATCH (n:B) WHERE n.k IN {v} RETURN id(n) AS n", "vs"),
    ("RETURN EXISTS {{ MATCH (n:A) WHERE n.k IN {v} }} AS e", "$vs"),
    # Where the walk stays, a long constant list is hashed: every result, null included.
    ("MATCH (n) RETURN id(n) AS n, n.k IN {v} AS i, NOT n.k IN {v} AS o", "$vs"),
    ("MATCH (n) WHERE n.k IN {v} RETURN id(n) AS n", "$vs"),
]


def in_pair(form, list_expression):
    return (form.format(v=list_expression),
            form.format(v=f"CASE WHEN rand() < 2 THEN {list_expression} END"))


def random_lists(rng, count):
    """Lists of every length class (empty, short, long enough to be hashed) with duplicates, and
    values that are no list."""
    lists = [[], rng.choice(NOT_LISTS)]
    while len(lists) < count:
        length = rng.choice([1, 3, 20, 40])
        lists.append([rng.choice(ELEMENTS) for _ in range(length)])
    return lists


def check_in_lists(graph, rng):
    for vs in random_lists(rng, 6):
        for form, list_expression in IN_FORMS:
            looked_up, walked = in_pair(form, list_expression)
            params = {"vs": vs}
            assert outcome(graph, looked_up, params) == outcome(graph, walked, params), \
                (looked_up, value_text(vs))


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_list_looked_up_answers_as_the_label_walk_through_random_changes(cls):
    rng = random.Random(63)
    graph = random_graph(cls, rng)
    graph.execute("MATCH (a), (b) WHERE (id(a) * 7 + id(b)) % 13 = 0 CREATE (a)-[:R]->(b)")
    for _ in range(30):
        check_in_lists(graph, rng)
        change(graph, rng)


def walked_where(match, where, result):
    """A MATCH with a WHERE, and its twin that checks the WHERE after a WITH *, on bound nodes
    that no lookup finds."""
    return (f"MATCH {match} WHERE {where} RETURN {result}",
            f"MATCH {match} WITH * SKIP 0 WHERE {where} RETURN {result}")


# The WHERE's equalities beside other conjuncts: ones that cannot fail (labels, texts, IN a
# constant list, patterns), ones that read only the row and may fail (computed once before the
# lookup), and ones that may fail for a node the lookup leaves out (never served); values read
# from a node of an earlier part; several equalities on one node, and entries, of which the one
# finding the fewest nodes serves; values that equal nothing ($v null, NaN, a map).
N = "id(n) AS n"
WHERE_FORMS = [
    walked_where("(n:A)", "n.k = $v AND n:B", N),
    walked_where("(n:A)", "NOT n:B AND n.k = $v", N),
    walked_where("(n:A)", "n.x STARTS WITH 'a' AND $v = n.k", N),
    walked_where("(n:A)", "n.k = $v AND n.k CONTAINS '1'", N),
    walked_where("(n:A)", "n.k = $v AND n.k =~ '1.*'", N),
    walked_where("(n:B)", "n.x IN [1, 'a', null] AND n.k = $v", N),
    walked_where("(n:A)", "n.k = $v AND EXISTS { (n)-[:R]->() }", N),
    walked_where("(n:A)", "n.k = $v AND NOT (n)<--()", N),
    walked_where("(n:A)", "$v.a IS NULL AND n.k = $v", N),
    walked_where("(n:A)", "n.k = $v AND $v - 1 > 0", N),
    walked_where("(n:A)", "n.k = $v AND n.k - 1 > 0", N),
    walked_where("(n:A)", "n.k - 1 > 0 AND n.k = $v", N),
    walked_where("(n:A)", "n.k = $v AND n.x = 1", N),
    walked_where("(n:A)", "n.x = 1 AND n.k = $v", N),
    walked_where("(n:A)", "n.k = 1 AND n.k = $v", N),
    walked_where("(n:A)", "n.k = $v AND n.k IN [1, 2.5]", N),
    walked_where("(a:B), (b:A)", "b.k = a.k", "id(a) AS a, id(b) AS b"),
    walked_where("(a:B), (b:A)", "a.k = $v AND b.k = a.k + 1", "id(a) AS a, id(b) AS b"),
    walked_where("(a:B), (b:A)", "b.k IN [a.k, $v] AND a.x IS NULL", "id(a) AS a, id(b) AS b"),
    walked_where("(a:B)-->(c), (b:A)", "b.k = c.k AND a.k = $v",
                 "id(a) AS a, id(b) AS b, id(c) AS c"),
    walked_where("(a:A), (b:A)", "a.k = b.k AND b.k = $v", "id(a) AS a, id(b) AS b"),
    ("MATCH (n:A {x: 1, k: $v}) RETURN id(n) AS n",
     "MATCH (n:A) WITH n MATCH (n {x: 1, k: $v}) RETURN id(n) AS n"),
    ("MATCH (n:A {k: 1, x: $v}) RETURN id(n) AS n",
     "MATCH (n:A) WITH n MATCH (n {k: 1, x: $v}) RETURN id(n) AS n"),
    ("MATCH (n:A {k: $v, x: $v}) RETURN id(n) AS n",
     "MATCH (n:A) WITH n MATCH (n {k: $v, x: $v}) RETURN id(n) AS n"),
    ("MATCH (n:A {k: $v, x: toInteger($v) + 1}) RETURN id(n) AS n",
     "MATCH (n:A) WITH n MATCH (n {k: $v, x: toInteger($v) + 1}) RETURN id(n) AS n"),
    ("RETURN EXISTS { MATCH (n:A) WHERE n.k = $v AND n:B } AS e",
     "RETURN EXISTS { MATCH (n:A) WITH n WHERE n.k = $v AND n:B } AS e"),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_where_forms_answer_as_the_walk_through_random_changes(cls):
    rng = random.Random(69)
    graph = random_graph(cls, rng)
    graph.execute("MATCH (a), (b) WHERE (id(a) * 5 + id(b)) % 11 = 0 CREATE (a)-[:R]->(b)")
    graph.execute("MATCH (n:A) WHERE id(n) % 3 = 0 SET n.x = CASE id(n) % 2 WHEN 0 THEN 1 "
                  "ELSE 'a' END")
    for _ in range(12):
        for looked_up, walked in WHERE_FORMS:
            for value in PROBES + [{"a": 1}]:
                params = {"v": value}
                assert outcome(graph, looked_up, params) == outcome(graph, walked, params), \
                    (looked_up, value_text(value))
        change(graph, rng)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_the_empty_label_is_a_label_to_a_lookup(cls):
    """A lookup under the label `` searches the nodes that carry it, not every node."""
    graph = cls()
    graph.execute("CREATE (:`` {id: 1}), (:X {id: 1}), ({id: 1}), (:`` {id: 2})")
    for query, expected in [("MATCH (n:`` {id: 1}) RETURN count(*) AS c", 1),
                            ("MATCH (n:``) WHERE n.id IN [1, 2] RETURN count(*) AS c", 2),
                            ("MATCH (n:``) WHERE n.id >= 1 RETURN count(*) AS c", 2),
                            ("MATCH (n {id: 1}) RETURN count(*) AS c", 3)]:
        for _ in range(3):  # the later calls read the tables the first asked for
            assert graph.execute(query) == [{"c": expected}], query
