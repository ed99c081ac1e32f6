"""execute() from Python: arguments, parameters, result rows, errors, and atomic calls."""

import sys

import pytest

import kestrin
from kestrin import Graph, execute


def test_module_function_runs_on_a_fresh_graph_each_time():
    assert execute("RETURN 1 AS num") == [{"num": 1}]
    assert execute("MATCH (n) RETURN n") == []
    assert execute("RETURN $x AS x", {"x": 5}) == [{"x": 5}]
    assert execute(query="RETURN 2 AS x", params=None) == [{"x": 2}]


def test_module_attributes_keep_their_order():
    assert kestrin.__all__[0] == "__version__"
    assert kestrin.__all__[-1] == "execute"
    assert kestrin.execute.__doc__.startswith(
        "Execute an openCypher query on a new graph (convenience function)")
    assert Graph.execute.__text_signature__ == "($self, query, params=None)"


@pytest.mark.parametrize("call, error", [
    (lambda: execute(), "TypeError: execute() missing 1 required positional argument: 'query'"),
    (lambda: execute(1), "TypeError"),
    (lambda: execute("RETURN 1", 5), "TypeError"),
    (lambda: execute("RETURN 1", {1: 2}), "TypeError"),
    (lambda: execute("RETURN $p", {"p": (1,)}),
     "ValueError: Unsupported Python type for Cypher value: <class 'tuple'>"),
    (lambda: Graph().execute("RETURN 1", nope=1),
     "TypeError: Graph.execute() got an unexpected keyword argument 'nope'"),
    (lambda: execute("MATCH (n RETURN n"), "RuntimeError: Query execution error: Parse error: "),
])
def test_argument_and_query_errors(call, error):
    with pytest.raises(BaseException) as info:
        call()
    assert f"{type(info.value).__name__}: {info.value}".startswith(error)


def test_rows_hold_the_columns_in_order_and_no_hidden_keys():
    rows = execute("UNWIND [3, 1, 2] AS x RETURN x, x * 2 AS y ORDER BY x DESC")
    assert rows == [{"x": 3, "y": 6}, {"x": 2, "y": 4}, {"x": 1, "y": 2}]
    assert all(list(row) == ["x", "y"] for row in rows)


def test_column_names_are_interned_texts_across_many_queries():
    # More distinct column names than the module keeps the texts of from call to call.
    graph = Graph()
    for i in range(2_500):
        name = f"c.{i % 1_300}"
        [row] = graph.execute(f"UNWIND [{i}] AS x RETURN x AS `{name}`, -x AS y")
        assert row == {name: i, "y": -i} and list(row) == [name, "y"]
        assert all(sys.intern(key) is key for key in row)


def test_entities_and_paths_are_dicts():
    graph = Graph()
    a = graph.create_node(["P"], {"name": "a"})
    graph.create_relationship(a, a, "R", {"w": 1})
    [row] = graph.execute("MATCH p = (n)-[r]->(m) RETURN n, r, p")
    assert row["n"] == {"id": a, "labels": ["P"], "properties": {"name": "a"}}
    assert row["r"]["type"] == "R" and row["r"]["start_node_id"] == a
    assert len(row["p"]["nodes"]) == 2 and len(row["p"]["relationships"]) == 1


@pytest.mark.parametrize("cls", [kestrin.Graph, kestrin.NetworKitGraph, kestrin.RustworkxGraph,
                                 kestrin.GraphrsGraph], ids=lambda c: c.__name__)
def test_names_the_rows_repeat_come_out_as_stored(cls):
    # More labels, types and keys than one result keeps the texts of at once, repeated over the rows
    # in entities, lists and maps, and in the relationships of variable-length steps (lists made as
    # they are read).
    graph = cls()
    nodes = []
    for i in range(120):
        labels, properties = [f"L{i % 70}", "N"], {f"k{i % 90}": f"v{i}", "k": i}
        nodes.append({"id": graph.create_node(labels, properties), "labels": labels,
                      "properties": properties})
    types = [f"T{i % 75}" for i in range(119)]
    for i, rel_type in enumerate(types):
        graph.create_relationship(nodes[i]["id"], nodes[i + 1]["id"], rel_type, {f"w{i % 80}": i})
    rows = graph.execute("MATCH (n) RETURN n, labels(n) AS l, keys(n) AS k, properties(n) AS p")
    assert sorted(rows, key=lambda row: row["n"]["properties"]["k"]) == [
        {"n": node, "l": node["labels"], "k": list(node["properties"]),
         "p": node["properties"]} for node in nodes]
    rows = graph.execute("MATCH (a)-[rs*2]->() RETURN a.k AS a, [r IN rs | type(r)] AS t, "
                         "[r IN rs | keys(r)[0]] AS w ORDER BY a")
    assert rows == [{"a": i, "t": types[i:i + 2], "w": [f"w{i % 80}", f"w{(i + 1) % 80}"]}
                    for i in range(118)]


def test_short_texts_the_rows_repeat_come_out_as_made():
    # Texts short enough to be held inside their values, told apart only by a zero byte, their
    # length or a byte past the eighth, more of them than one result keeps at once, each met twice.
    texts = ["", "\x00", "\x00\x00", "a", "a\x00", "ab", "ba", "abc", "abcd", "abcdefg",
             "abcdefgh", "abcdefghi", "abcdefgi", "x" * 13, "x" * 14, "x" * 15, "é", "ü" * 7,
             "日本", "a\x00b"] + [f"t{i}" for i in range(150)]
    rows = kestrin.execute("UNWIND $texts AS t RETURN t, t + '' AS u, toString(size(t)) AS n",
                           {"texts": texts + texts})
    assert rows == [{"t": t, "u": t, "n": str(len(t))} for t in texts + texts]


def test_a_failed_call_leaves_the_graph_as_it_was():
    graph = Graph()
    graph.create_node(["P"], {"name": "a"})
    before = graph.execute("MATCH (n) RETURN n")
    with pytest.raises(RuntimeError):
        graph.execute("MATCH (n) RETURN n; UNWIND 5 AS x RETURN x")
    assert graph.execute("MATCH (n) RETURN n") == before
    assert (graph.node_count(), graph.edge_count()) == (1, 0)


def test_a_result_that_cannot_be_converted_raises_the_interpreter_error():
    with pytest.raises(ValueError):
        execute("RETURN date('+20000-01-01') AS d")


@pytest.mark.parametrize("exception", [KeyboardInterrupt, SystemExit, MemoryError, RecursionError])
def test_parameter_conversion_lets_fatal_exceptions_through(exception):
    """Conversion code that raises one of these did not fail a test: the call ends with it."""
    class Index:
        def __index__(self):
            raise exception

    class Float:
        def __float__(self):
            raise exception

    for value in (Index(), Float(), [1, {"a": Float()}]):
        with pytest.raises(exception):
            execute("RETURN $p", {"p": value})


def test_error_texts_keep_everything_after_a_nul_character():
    with pytest.raises(RuntimeError) as info:
        execute("RETURN `a\x00b` AS x")
    assert str(info.value) == "Query execution error: Variable not found: a\x00b"
    with pytest.raises(RuntimeError) as info:
        execute("RETURN 1 +\x00 2")
    assert str(info.value) == ("Query execution error: Parse error:  --> 1:11\n  |\n"
                               "1 | RETURN 1 +\x00 2\n  |           ^---\n  |\n"
                               "  = expected unary_expression")
