"""Test procedures: table-driven procedures that CALL reaches when no built-in has the name.

The registry is process-wide; the tests fill it through the module's hidden hooks and empty it
again after each test.
"""

import pytest

import kestrin
from kestrin import _kestrin

from test_queries import STORE_CLASSES

register = _kestrin._register_test_procedure
remove = _kestrin._remove_test_procedure

ROWS = [
    {"a": 1, "b": "x", "out": "first", "extra": 10},
    {"a": 2, "b": "y", "extra": 20, "out": "second"},
]


@pytest.fixture
def procedures():
    names = []

    def add(name, inputs, outputs, rows):
        register(name, inputs, outputs, rows)
        names.append(name)

    yield add
    for name in names:
        remove(name)


@pytest.fixture(params=STORE_CLASSES, ids=lambda c: c.__name__)
def graph(request):
    return request.param()


def ordered(rows):
    return [list(row.items()) for row in rows]


@pytest.mark.parametrize("arguments, expected", [
    ("1, 'x'", ["first"]),
    ("1.0", ["first"]),         # only the first input is compared; 1 and 1.0 are equal
    ("3", []),
    ("2, 'x'", []),
    ("2, 'y', 'beyond the inputs'", ["second"]),
])
def test_rows_are_selected_by_their_inputs(graph, procedures, arguments, expected):
    procedures("test.table", ["a", "b"], ["out"], ROWS)
    rows = graph.execute(f"CALL test.table({arguments}) YIELD out RETURN out")
    assert [row["out"] for row in rows] == expected


def test_no_arguments_select_every_row(graph, procedures):
    # Run once per input row, a CALL without arguments takes none from the parameters.
    procedures("test.table", ["a", "b"], ["out"], ROWS)
    rows = graph.execute("UNWIND [0] AS z CALL test.table() YIELD out RETURN out")
    assert [row["out"] for row in rows] == ["first", "second"]


@pytest.mark.parametrize("stored, argument, equal", [
    (0.3, "0.1 + 0.2", True),           # within 2^-52
    (1e20, "1e20 + 16384", False),      # the tolerance is absolute
    (1, "1.0", True),
    (1.5, "1", False),
    ([1, "a"], "[1.0, 'a']", True),
    ([1, "a"], "[1, 'a', 2]", False),
    ({"k": 1}, "{k: 1}", False),        # maps never equal
    (None, "null", True),
    (None, "0", False),
    (True, "true", True),
    ("x", "'X'", False),
    (float("nan"), "0.0 / 0.0", False),
    (float("inf"), "1e400", False),     # an infinity is not equal to itself
])
def test_values_equal(graph, procedures, stored, argument, equal):
    procedures("test.equal", ["v"], ["hit"], [{"v": stored, "hit": True}])
    rows = graph.execute(f"CALL test.equal({argument}) YIELD hit RETURN hit")
    assert rows == ([{"hit": True}] if equal else [])


def test_records_follow_the_outputs_and_leave_out_missing_columns(graph, procedures):
    procedures("test.cols", ["a"], ["out", "extra", "missing"], ROWS + [{"a": 3}])
    assert ordered(graph.execute("CALL test.cols()", {"a": [1, 2]})) == []
    procedures("test.all", [], ["out", "extra", "missing"], ROWS + [{"a": 3}])
    assert ordered(graph.execute("CALL test.all()")) == [
        [("out", "first"), ("extra", 10)],
        [("out", "second"), ("extra", 20)],
        [],
    ]
    assert graph.execute("CALL test.cols(2) YIELD *") == [{"out": "second", "extra": 20}]
    with pytest.raises(RuntimeError, match="^Query execution error: Variable not found: missing$"):
        graph.execute("CALL test.cols(1) YIELD missing RETURN missing")
    # A YIELD of a missing column fails only when a selected row lacks it.
    assert graph.execute("CALL test.cols(9) YIELD missing RETURN missing") == []


def test_a_procedure_without_outputs_gives_one_empty_record_per_selected_row(graph, procedures):
    procedures("test.none", [], [], ROWS)
    assert graph.execute("CALL test.none()") == [{}, {}]
    procedures("test.none_by_a", ["a"], [], ROWS)
    assert graph.execute("UNWIND [1, 2, 3] AS a CALL test.none_by_a(a) RETURN a") == [
        {"a": 1}, {"a": 2}, {"a": 3}]


def test_yield_and_where_over_the_rows(graph, procedures):
    procedures("test.yield", [], ["out", "extra"], ROWS)
    rows = graph.execute(
        "CALL test.yield() YIELD extra AS e, out WHERE e > 15 RETURN out, e")
    assert ordered(rows) == [[("out", "second"), ("e", 20)]]
    rows = graph.execute("UNWIND [1, 2] AS x CALL test.yield() YIELD out RETURN x, out")
    assert [(row["x"], row["out"]) for row in rows] == [
        (1, "first"), (1, "second"), (2, "first"), (2, "second")]


@pytest.mark.parametrize("query, expected", [
    # Every item is looked up in written order; the first the row lacks is named.
    ("CALL test.alias() YIELD b AS x, a AS x", "b"),
    ("CALL test.alias() YIELD a AS x, b AS x", "b"),
    ("CALL test.alias() YIELD c AS x, b, a AS x", "c"),
    ("WITH 0 AS x CALL test.alias() YIELD b AS x, a AS x RETURN x", "b"),
    # Items on one name share its column, at the first item's place; the later value stays.
    ("CALL test.alias() YIELD a AS x, d AS x", [[("x", 4)]]),
    ("CALL test.alias() YIELD d AS x, a AS x", [[("x", 1)]]),
    ("CALL test.alias() YIELD a AS x, d, a AS x WHERE x = 1", [[("x", 1), ("d", 4)]]),
    ("WITH 0 AS x, 9 AS y CALL test.alias() YIELD d AS x, a AS x RETURN x, y",
     [[("x", 1), ("y", 9)]]),
])
def test_yield_items_that_share_a_name(graph, procedures, query, expected):
    procedures("test.alias", [], ["a", "b", "c", "d"], [{"a": 1, "d": 4}])
    if isinstance(expected, str):
        with pytest.raises(RuntimeError,
                           match=f"^Query execution error: Variable not found: {expected}$"):
            graph.execute(query)
    else:
        assert ordered(graph.execute(query)) == expected


def test_implicit_arguments_come_from_the_parameters(graph, procedures):
    procedures("test.implicit", ["a", "b"], ["out"], ROWS)
    assert graph.execute("CALL test.implicit()", {"a": 2, "b": "y"}) == [{"out": "second"}]
    assert graph.execute("CALL test.implicit() YIELD out RETURN out", {"a": 1, "b": "x", "z": 0}) \
        == [{"out": "first"}]
    for params in (None, {"a": 1}):
        with pytest.raises(RuntimeError) as info:
            graph.execute("CALL test.implicit()", params)
        assert str(info.value) == ("Query execution error: Invalid argument: "
                                   "Missing parameter for implicit argument resolution")
    # Written arguments, and a CALL run once per input row, take none from the parameters.
    assert graph.execute("CALL test.implicit(1)", {"a": 2, "b": "y"}) == [{"out": "first"}]
    rows = graph.execute("UNWIND [1] AS x CALL test.implicit() YIELD out RETURN out")
    assert [row["out"] for row in rows] == ["first", "second"]


@pytest.mark.parametrize("before", [
    "MATCH ()", "MERGE ()", "OPTIONAL MATCH ()", "MATCH ()-->()", "MATCH (:A)", "UNWIND [1] AS x",
])
def test_a_call_after_other_clauses_runs_per_row_however_many_rows_came(graph, procedures, before):
    # Only the row that opens a part runs a CALL once; a clause's rows run it once each (and take
    # no implicit arguments), be there one row or two.
    procedures("test.by_a", ["a"], ["out"], ROWS)
    for _ in range(2):
        node = graph.create_node(["A"])
        graph.create_relationship(node, node, "R")
        rows = graph.execute(f"{before} RETURN count(*) AS c")[0]["c"]
        assert graph.execute(f"{before} CALL db.relationshipTypes() YIELD relationshipType "
                             "WHERE false RETURN count(*) AS c") == [{"c": rows}]
        assert graph.execute(f"{before} CALL test.by_a() YIELD out RETURN count(*) AS c") == [
            {"c": 2 * rows}]


def test_a_per_row_call_keeps_input_bindings_its_rows_lack(graph, procedures):
    procedures("test.gap", [], ["a", "b", "c"], [{"a": 1}, {"b": 2, "a": 3}, {"c": 5, "b": 4}, {}])
    for query in ("WITH 5 AS b CALL test.gap() RETURN b",
                  "WITH 5 AS b CALL test.gap() YIELD * RETURN b"):
        assert [row["b"] for row in graph.execute(query)] == [5, 2, 4, 5]
    rows = graph.execute("WITH 5 AS b CALL test.gap() RETURN b, a, c")
    assert ordered(rows) == [
        [("b", 5), ("a", 1), ("c", None)],
        [("b", 2), ("a", 3), ("c", None)],
        [("b", 4), ("a", None), ("c", 5)],
        [("b", 5), ("a", None), ("c", None)],
    ]


def test_union_tells_a_left_out_cell_from_a_null(graph, procedures):
    procedures("test.m1", [], ["a", "b"], [{"a": 1}])
    procedures("test.m2", [], ["a", "b"], [{"a": 1, "b": None}])
    assert ordered(graph.execute("CALL test.m1() UNION CALL test.m2()")) == [
        [("a", 1)], [("a", 1), ("b", None)]]
    assert ordered(graph.execute("CALL test.m2() UNION CALL test.m1()")) == [
        [("a", 1), ("b", None)], [("a", 1)]]
    assert ordered(graph.execute("CALL test.m1() UNION CALL test.m1()")) == [[("a", 1)]]
    assert ordered(graph.execute("CALL test.m2() UNION CALL test.m2()")) == [
        [("a", 1), ("b", None)]]


def test_a_built_in_procedure_wins_over_a_test_procedure(graph, procedures):
    graph.create_node(["A"])
    procedures("db.labels", [], ["label"], [{"label": "from the table"}])
    assert graph.execute("CALL db.labels()") == [{"label": "A"}]
    names = [row["name"] for row in graph.execute("CALL dbms.procedures()")]
    assert names == ["db.labels", "db.propertyKeys", "db.relationshipTypes", "dbms.procedures"]


def test_unknown_and_removed_names(graph, procedures):
    with pytest.raises(RuntimeError, match="^Query execution error: Procedure not found: a.b.c$"):
        graph.execute("CALL a.b.c()")
    procedures("a.b.c", [], ["x"], [{"x": 1}])
    assert graph.execute("CALL a.b.c()") == [{"x": 1}]
    with pytest.raises(RuntimeError, match="Procedure not found: A.b.c$"):
        graph.execute("CALL A.b.c()")  # names are exact
    assert remove("a.b.c") is True
    assert remove("a.b.c") is False
    with pytest.raises(RuntimeError, match="Procedure not found: a.b.c$"):
        graph.execute("CALL a.b.c()")


def test_a_registered_entry_is_replaced_and_shared_by_every_graph(procedures):
    procedures("test.shared", [], ["x"], [{"x": 1}])
    procedures("test.shared", [], ["x"], [{"x": 2}])
    for store_class in STORE_CLASSES:
        assert store_class().execute("CALL test.shared()") == [{"x": 2}]
    assert kestrin.execute("CALL test.shared()") == [{"x": 2}]


def test_the_hooks_stay_out_of_the_public_names():
    assert "_register_test_procedure" not in kestrin.__all__
    assert not hasattr(kestrin, "_register_test_procedure")
    with pytest.raises(TypeError):
        register("x", ["a"], [], [1])
