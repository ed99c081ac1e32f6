"""id, type, labels, keys, startNode and endNode of an element a MATCH binds.

A MATCH whose projection reads of an element nothing but its properties and these functions binds
it by its id and reads them from the store; each answer must be the one the function gives of the
element's value, with its nulls and errors. The answers below are computed in Python from the
graph's own node and relationship dicts.
"""

import pytest

from test_queries import STORE_CLASSES

NODES = 60


def build(store_class):
    graph = store_class()
    graph.execute("UNWIND range(0, $n - 1) AS i "
                  "CREATE (n:P {k: i, a: i % 3}) "
                  "FOREACH (x IN CASE WHEN i % 4 = 0 THEN [1] ELSE [] END | SET n:Q) "
                  "FOREACH (x IN CASE WHEN i % 5 = 0 THEN [1] ELSE [] END | SET n.b = i)",
                  {"n": NODES})
    graph.execute("MATCH (a:P), (b:P) WHERE b.k = (a.k * 7 + 3) % $n OR b.k = (a.k + 1) % $n "
                  "CREATE (a)-[:R {w: a.k % 4}]->(b)", {"n": NODES})
    graph.execute("MATCH (a:P) WHERE a.k % 6 = 0 MATCH (b:P {k: (a.k + 2) % $n}) "
                  "CREATE (a)-[:S]->(b)", {"n": NODES})
    return graph


@pytest.fixture(scope="module", params=STORE_CLASSES, ids=lambda c: c.__name__)
def graph(request):
    graph = build(request.param)
    nodes = {row["n"]["id"]: row["n"] for row in graph.execute("MATCH (n) RETURN n")}
    relationships = [row["r"] for row in graph.execute("MATCH ()-[r]->() RETURN r")]
    return graph, nodes, relationships


def node_keys(node):
    return list(node["properties"])


# (query, the answer from the nodes and relationships, and whether its rows come in any order).
CASES = [
    ("MATCH (n:P) RETURN id(n) AS i, labels(n) AS l, keys(n) AS k ORDER BY i",
     lambda nodes, rels: [{"i": i, "l": n["labels"], "k": node_keys(n)}
                          for i, n in sorted(nodes.items())], False),
    ("MATCH (n:P) RETURN sum(id(n)) AS s", lambda nodes, rels: [{"s": sum(nodes)}], False),
    ("MATCH (n:P) WHERE id(n) % 2 = 0 RETURN count(*) AS c",
     lambda nodes, rels: [{"c": sum(1 for i in nodes if i % 2 == 0)}], False),
    ("MATCH (n:P) WITH id(n) AS i, count(*) AS c RETURN count(*) AS c, sum(i) AS s",
     lambda nodes, rels: [{"c": len(nodes), "s": sum(nodes)}], False),
    ("MATCH (n:P) RETURN count(DISTINCT id(n)) AS c, collect(DISTINCT labels(n)) AS l",
     lambda nodes, rels: [{"c": len(nodes), "l": [["P", "Q"], ["P"]]}], False),
    ("MATCH (n:P) WITH keys(n) AS k, count(*) AS c RETURN k, c",
     lambda nodes, rels: [{"k": k, "c": sum(1 for n in nodes.values() if node_keys(n) == k)}
                          for k in [["k", "a", "b"], ["k", "a"]]], True),
    ("MATCH (n:P) RETURN n.k AS k ORDER BY id(n) DESC LIMIT 3",
     lambda nodes, rels: [{"k": nodes[i]["properties"]["k"]} for i in sorted(nodes)[-3:][::-1]],
     False),
    ("MATCH (n:P) RETURN DISTINCT labels(n) AS l",
     lambda nodes, rels: [{"l": ["P"]}, {"l": ["P", "Q"]}], True),
    ("MATCH ()-[r]->() RETURN id(r) AS i, type(r) AS t, keys(r) AS k, startNode(r) AS s, "
     "endNode(r) AS e ORDER BY i",
     lambda nodes, rels: [{"i": r["id"], "t": r["type"], "k": list(r["properties"]),
                           "s": nodes[r["start_node_id"]], "e": nodes[r["end_node_id"]]}
                          for r in sorted(rels, key=lambda r: r["id"])], False),
    ("MATCH ()-[r]->() RETURN sum(id(r)) AS s, count(DISTINCT type(r)) AS t",
     lambda nodes, rels: [{"s": sum(r["id"] for r in rels), "t": 2}], False),
    ("MATCH ()-[r]->() WITH type(r) AS t, count(*) AS c RETURN t, c",
     lambda nodes, rels: [{"t": t, "c": sum(1 for r in rels if r["type"] == t)}
                          for t in ["R", "S"]], True),
    ("MATCH (a:P)-[r:R]->(b) WITH id(b) AS i, count(*) AS c RETURN i, c",
     lambda nodes, rels: [{"i": i, "c": sum(1 for r in rels
                                             if r["type"] == "R" and r["end_node_id"] == i)}
                          for i in {r["end_node_id"] for r in rels if r["type"] == "R"}], True),
    ("MATCH (a:P)-[r:R]->(b) RETURN count(DISTINCT id(b)) AS c, sum(id(a)) AS s",
     lambda nodes, rels: [{"c": len({r["end_node_id"] for r in rels if r["type"] == "R"}),
                           "s": sum(r["start_node_id"] for r in rels if r["type"] == "R")}],
     False),
    ("MATCH (a:P)-[r]->(b) WHERE id(b) > id(a) RETURN count(*) AS c",
     lambda nodes, rels: [{"c": sum(1 for r in rels if r["end_node_id"] > r["start_node_id"])}],
     False),
    ("MATCH (a)-[r]->(b) WHERE id(startNode(r)) = id(a) AND endNode(r) = b "
     "RETURN count(*) AS c, size(collect(DISTINCT labels(b))) AS l",
     lambda nodes, rels: [{"c": len(rels), "l": 2}], False),
    ("MATCH (a:P)-[r:S]->(b) RETURN id(a) AS a, type(r) AS t, keys(r) AS k, labels(b) AS l "
     "ORDER BY a",
     lambda nodes, rels: [{"a": r["start_node_id"], "t": "S", "k": [],
                           "l": nodes[r["end_node_id"]]["labels"]}
                          for r in sorted(rels, key=lambda r: r["start_node_id"])
                          if r["type"] == "S"], False),
    ("MATCH (n:P) OPTIONAL MATCH (n)-[r:NONE]->(m) WITH id(m) AS i, type(r) AS t, labels(m) AS l, "
     "keys(r) AS k, startNode(r) AS s, endNode(r) AS e, keys(m) AS km, id(r) AS ir "
     "RETURN count(*) AS c, collect(DISTINCT [i, t, l, k, s, e, km, ir]) AS v",
     lambda nodes, rels: [{"c": len(nodes), "v": [[None] * 8]}], False),
    ("MATCH (n:None) RETURN collect(id(n)) AS i, collect(labels(n)) AS l, count(keys(n)) AS k",
     lambda nodes, rels: [{"i": [], "l": [], "k": 0}], False),
]


def sort_key(row):
    return repr(row)


@pytest.mark.parametrize("query,expected,any_order", CASES, ids=[c[0] for c in CASES])
def test_element_functions_answer_as_of_the_value(graph, query, expected, any_order):
    graph, nodes, relationships = graph
    rows = graph.execute(query)
    want = expected(nodes, relationships)
    if any_order:
        rows, want = sorted(rows, key=sort_key), sorted(want, key=sort_key)
    assert rows == want


ERRORS = [
    ("MATCH (n:P) RETURN type(n) AS t", "Type error: type() requires a relationship, got NODE"),
    ("MATCH (n:P) RETURN count(type(n)) AS t",
     "Type error: type() requires a relationship, got NODE"),
    ("MATCH (n:P) WITH startNode(n) AS s, count(*) AS c RETURN s",
     "Type error: startNode() requires a relationship, got NODE"),
    ("MATCH (n:P) RETURN endNode(n) AS t",
     "Type error: endNode() requires a relationship, got NODE"),
    ("MATCH ()-[r]->() RETURN labels(r) AS t",
     "Type error: labels() requires a node, got RELATIONSHIP"),
    ("MATCH ()-[r]->() RETURN count(DISTINCT labels(r)) AS t",
     "Type error: labels() requires a node, got RELATIONSHIP"),
]


@pytest.mark.parametrize("query,message", ERRORS, ids=[e[0] for e in ERRORS])
def test_element_functions_refuse_the_other_kind(graph, query, message):
    graph, _, _ = graph
    with pytest.raises(RuntimeError) as raised:
        graph.execute(query)
    assert str(raised.value) == "Query execution error: " + message


# Of deleted elements, in a graph (a:P {k: 1})-[r:R {w: 2}]->(b:P:Q {k: 2}): (query, its rows or its
# error message, from the ids of a, r and b).
def node_a(a):
    return {"id": a, "labels": ["P"], "properties": {"k": 1}}


DELETED = [
    ("MATCH (n:P) DETACH DELETE n RETURN id(n) AS i", lambda a, r, b: [{"i": a}, {"i": b}]),
    ("MATCH (n:P) DETACH DELETE n RETURN labels(n) AS i", lambda a, r, b: f"Node not found: {a}"),
    ("MATCH (n:P) DETACH DELETE n RETURN keys(n) AS i",
     lambda a, r, b: [{"i": ["k"]}, {"i": ["k"]}]),
    ("MATCH (n:P) WITH n DETACH DELETE n WITH n RETURN count(DISTINCT id(n)) AS i",
     lambda a, r, b: [{"i": 2}]),
    ("MATCH ()-[r]->() DELETE r RETURN type(r) AS t, id(r) AS i, keys(r) AS k",
     lambda a, r, b: [{"t": "R", "i": r, "k": ["w"]}]),
    ("MATCH ()-[r]->() DELETE r RETURN startNode(r) AS s", lambda a, r, b: [{"s": node_a(a)}]),
    ("MATCH (a)-[r]->() DETACH DELETE a RETURN startNode(r) AS s, endNode(r) AS e",
     lambda a, r, b: [{"s": None, "e": {"id": b, "labels": ["P", "Q"], "properties": {"k": 2}}}]),
]


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("query,answer", DELETED, ids=[d[0] for d in DELETED])
def test_element_functions_of_deleted_elements(store_class, query, answer):
    graph = store_class()
    graph.execute("CREATE (a:P {k: 1, z: null})-[:R {w: 2}]->(b:P:Q {k: 2})")
    ids = graph.execute("MATCH (a)-[r]->(b) RETURN id(a) AS a, id(r) AS r, id(b) AS b")[0]
    answer = answer(**ids)
    if isinstance(answer, str):
        with pytest.raises(RuntimeError) as raised:
            graph.execute(query)
        assert str(raised.value) == "Query execution error: " + answer
    else:
        assert graph.execute(query) == answer


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_element_functions_of_null(store_class):
    assert store_class().execute(
        "RETURN id(null) AS a, type(null) AS b, labels(null) AS c, keys(null) AS d, "
        "startNode(null) AS e, endNode(null) AS f") == [dict.fromkeys("abcdef")]


# Many elements, in several batches of rows: more distinct label sets and key sets than the rows
# share lists for (and a node with many keys), and three relationship types.
MANY = 1500


def build_many(store_class):
    graph = store_class()
    graph.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {k: i})", {"n": MANY})
    for bit in range(6):
        graph.execute(f"MATCH (n:P) WHERE n.k / {2 ** bit} % 2 = 1 SET n:L{bit}")
    for bit in range(5):
        graph.execute(f"MATCH (n:P) WHERE n.k / {3 * 2 ** bit} % 2 = 1 SET n.b{bit} = n.k")
    graph.execute("MATCH (n:P {k: 7}) SET n += $wide", {"wide": {f"w{j}": j for j in range(40)}})
    for rel_type, step in (("R", 7), ("S", 11), ("T", 13)):
        graph.execute(f"MATCH (a:P) MATCH (b:P {{k: (a.k * {step} + 1) % $n}}) "
                      f"CREATE (a)-[:{rel_type} {{w: a.k % 4}}]->(b)", {"n": MANY})
    graph.execute("MATCH ()-[r:S]->() WHERE r.w = 0 SET r.v = 1")
    return graph


def many_answers(nodes, rels):
    """The answers of MANY_CASES, from the graph's node and relationship dicts."""
    def labels(n):
        return n["labels"]

    def keys(e):
        return list(e["properties"])

    by_type = {}
    for r in rels:
        by_type[r["type"]] = by_type.get(r["type"], 0) + 1
    label_sets = {}
    for n in nodes.values():
        label_sets[tuple(labels(n))] = label_sets.get(tuple(labels(n)), 0) + 1
    return {
        "nodes": [{"l": len(nodes), "k": len(nodes),
                   "ls": sorted(map(repr, map(labels, nodes.values()))),
                   "ks": sorted(map(repr, map(keys, nodes.values())))}],
        "grouped": sorted(repr({"l": list(l), "c": c}) for l, c in label_sets.items()),
        "rels": [{"t": len(rels), "k": len(rels), "s": len(rels), "e": len(rels),
                  "ts": sorted(r["type"] for r in rels),
                  "ks": sorted(map(repr, map(keys, rels))),
                  "ss": sorted(r["start_node_id"] for r in rels),
                  "es": sorted(r["end_node_id"] for r in rels)}],
        "types": sorted(repr({"t": t, "c": c}) for t, c in by_type.items()),
        "ends": [{"l": len(rels), "ls": sorted(repr(labels(nodes[r["end_node_id"]]))
                                               for r in rels),
                  "ks": sorted(repr(keys(nodes[r["end_node_id"]])) for r in rels)}],
        "first": [{"t": r["type"], "i": r["id"]} for r in
                  sorted(rels, key=lambda r: (r["type"], r["id"]))[:5]],
    }


MANY_CASES = [
    ("nodes", "MATCH (n:P) RETURN count(labels(n)) AS l, count(keys(n)) AS k, "
     "collect(labels(n)) AS ls, collect(keys(n)) AS ks"),
    ("grouped", "MATCH (n:P) WITH labels(n) AS l, count(*) AS c RETURN l, c"),
    ("rels", "MATCH ()-[r]->() RETURN count(type(r)) AS t, count(keys(r)) AS k, "
     "count(startNode(r)) AS s, count(endNode(r)) AS e, collect(type(r)) AS ts, "
     "collect(keys(r)) AS ks, collect(startNode(r)) AS ss, collect(endNode(r)) AS es"),
    ("types", "MATCH ()-[r]->() WITH type(r) AS t, count(*) AS c RETURN t, c"),
    ("ends", "MATCH (a:P)-[r]->(b) RETURN count(labels(b)) AS l, collect(labels(b)) AS ls, "
     "collect(keys(b)) AS ks"),
    ("first", "MATCH ()-[r]->() RETURN type(r) AS t, id(r) AS i ORDER BY t, i LIMIT 5"),
]


def normalised(name, rows):
    """Rows of MANY_CASES with the lists whose order the query leaves open sorted."""
    if name in ("grouped", "types"):
        return sorted(map(repr, rows))
    ids = {"ss", "es"}
    return [{key: (sorted(v["id"] for v in value) if key in ids
                   else sorted(map(repr, value)) if key in ("ls", "ks")
                   else sorted(value) if key == "ts" else value)
             for key, value in row.items()} for row in rows]


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_element_functions_over_many_elements(store_class):
    graph = build_many(store_class)
    nodes = {row["n"]["id"]: row["n"] for row in graph.execute("MATCH (n) RETURN n")}
    relationships = [row["r"] for row in graph.execute("MATCH ()-[r]->() RETURN r")]
    answers = many_answers(nodes, relationships)
    for name, query in MANY_CASES:
        assert normalised(name, graph.execute(query)) == answers[name], query
