"""Bulk creation: bulk_create_nodes and bulk_create_relationships."""

import collections.abc
import re

import pytest

from kestrin import Graph


@pytest.fixture
def graph():
    return Graph()


def saved_text(graph, tmp_path):
    """The graph's dump without its header, whose created_at varies in length."""
    graph.save(str(tmp_path / "g.json"))
    text = (tmp_path / "g.json").read_text(encoding="utf-8")
    return text[text.index('"nodes"'):]


class Labels(collections.abc.Sequence):
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, *items):
        self.items = items

    def __getitem__(self, index):
        return self.items[index]

    def __len__(self):
        return len(self.items)


def test_nodes_in_input_order(graph, tmp_path):
    assert graph.bulk_create_nodes([]) == []
    ids = graph.bulk_create_nodes([
        (["Person", "Person"], {"name": "Alice", "age": 30}),
        ((), {}),
        (Labels("A", "B"), {"x": None}),
    ])
    assert ids == [1, 2, 3] and graph.node_count() == 3
    assert graph.bulk_create_nodes(nodes=((["C"], {}),)) == [4]
    single = Graph()
    single.create_node(["Person"], {"name": "Alice", "age": 30})
    single.create_node([])
    single.create_node(["A", "B"], {"x": None})
    single.create_node(["C"])
    assert saved_text(graph, tmp_path) == saved_text(single, tmp_path)


def test_labels_of_consecutive_elements(graph):
    """Elements repeating, reordering, extending and dropping the label objects before them."""
    shared = ["A", "B"]
    label_lists = [["A"], ["A"], ["A", "B"], shared, shared, ["B", "A"], ["A"], [], [], ("A",),
                   ["A", "A"], Labels("A")]
    assert graph.bulk_create_nodes([(labels, {}) for labels in label_lists]) == list(range(1, 13))
    rows = graph.execute("MATCH (n) RETURN labels(n) AS labels ORDER BY id(n)")
    assert [row["labels"] for row in rows] == [
        ["A"], ["A"], ["A", "B"], ["A", "B"], ["A", "B"], ["B", "A"], ["A"], [], [], ["A"],
        ["A"], ["A"]]


def test_relationships_in_input_order(graph):
    graph.bulk_create_nodes([([], {})] * 3)
    assert graph.bulk_create_relationships([]) == []
    assert graph.bulk_create_relationships([(1, 2, "KNOWS", {"since": 2020}), (3, 3, "", {}),
                                            (2, 1, "KNOWS", {})]) == [1, 2, 3]
    assert graph.edge_count() == 3


NODE_SHAPE_ERRORS = [
    ("Person", "argument 'nodes': a str is not accepted as a sequence of tuple"),
    (5, "argument 'nodes': 'int' object is not an instance of 'Sequence'"),
    ([["A"], {}], "argument 'nodes': 'list' object is not an instance of 'tuple'"),
    ([(["A"], {}, 1)], "argument 'nodes': expected tuple of length 2, but got tuple of length 3"),
    ([("A", {})], "argument 'nodes': a str is not accepted as a sequence of str"),
    ([([1], {})], "argument 'nodes': 'int' object is not an instance of 'str'"),
    ([(["A"], None)], "argument 'nodes': 'None' is not an instance of 'dict'"),
    ([(["A"], {}), (["B"], [])], "argument 'nodes': 'list' object is not an instance of 'dict'"),
]


@pytest.mark.parametrize("nodes, message", NODE_SHAPE_ERRORS)
def test_node_shape_errors_create_nothing(graph, nodes, message):
    with pytest.raises(TypeError) as info:
        graph.bulk_create_nodes(nodes)
    assert str(info.value) == message
    assert graph.node_count() == 0
    assert graph.create_node([]) == 1


RELATIONSHIP_SHAPE_ERRORS = [
    ([(1, 2, "R")], "expected tuple of length 4, but got tuple of length 3"),
    ([[1, 2, "R", {}]], "'list' object is not an instance of 'tuple'"),
    ([(-1, 2, "R", {})], "can't convert negative int to unsigned"),
    ([(1, 2**64, "R", {})], "int too big to convert"),
    ([(1, 2, 3, {})], "'int' object is not an instance of 'str'"),
    ([(1, 2, "R", None)], "'None' is not an instance of 'dict'"),
]


@pytest.mark.parametrize("relationships, message", RELATIONSHIP_SHAPE_ERRORS)
def test_relationship_shape_errors_create_nothing(graph, relationships, message):
    graph.bulk_create_nodes([([], {}), ([], {})])
    with pytest.raises(TypeError) as info:
        graph.bulk_create_relationships([(1, 2, "OK", {})] + relationships)
    assert str(info.value) == "argument 'relationships': " + message
    assert graph.edge_count() == 0


def test_conversion_failure_keeps_earlier_nodes(graph):
    with pytest.raises(ValueError, match="Unsupported Python type for Cypher value: <class 'object'>"):
        graph.bulk_create_nodes([(["A"], {}), (["B"], {"x": object()}), (["C"], {})])
    assert graph.node_count() == 1
    with pytest.raises(TypeError):
        graph.bulk_create_nodes([(["A"], {1: "x"})])
    assert graph.node_count() == 1
    assert graph.create_node([]) == 2


def test_unknown_node_keeps_earlier_relationships(graph):
    graph.bulk_create_nodes([([], {}), ([], {})])
    with pytest.raises(RuntimeError) as info:
        graph.bulk_create_relationships([(1, 2, "KNOWS", {}), (1, 99, "KNOWS", {}),
                                         (2, 1, "KNOWS", {})])
    assert str(info.value) == "Failed to create relationship: Node not found: 99"
    assert graph.edge_count() == 1
    assert graph.create_relationship(2, 1, "KNOWS") == 2


def test_conversion_code_cannot_pull_data_away(graph, tmp_path):
    """Python code run by a property's conversion may empty the input list meanwhile."""
    nodes = []

    class Shrinking:
        def __index__(self):
            nodes.clear()
            return 7

    nodes.extend([(["A"], {"n": Shrinking()}), (["Label" + "X" * 20], {"s": "kept"})])
    assert graph.bulk_create_nodes(nodes) == [1, 2]
    assert '"LabelXXXXXXXXXXXXXXXXXXXX"' in saved_text(graph, tmp_path)


def test_repeated_labels_survive_their_lists(graph):
    """Elements repeating the labels before them, as other str objects, keep their labels when
    Python code run by a conversion drops every label list."""
    def text(length):
        return "".join(["L"] * length)  # a new str object on every call

    label_lists = [[text(30)], [text(30)], [text(30), "M"], [text(30), "M"], [], [text(31)]]

    class Dropping:
        def __index__(self):
            for labels in label_lists:
                labels.clear()
            return 7

    nodes = [(labels, {}) for labels in label_lists]
    nodes[0] = (label_lists[0], {"n": Dropping()})
    assert graph.bulk_create_nodes(nodes) == [1, 2, 3, 4, 5, 6]
    rows = graph.execute("MATCH (n) RETURN labels(n) AS labels ORDER BY id(n)")
    assert [row["labels"] for row in rows] == [
        [text(30)], [text(30)], [text(30), "M"], [text(30), "M"], [], [text(31)]]


def test_label_sequence_code_cannot_pull_elements_away(graph):
    """Python code run while the argument is read may empty the outer list meanwhile."""
    nodes = []

    class Emptying(collections.abc.Sequence):
        def __getitem__(self, index):
            nodes.clear()
            return ("A",)[index]

        def __len__(self):
            return 1

    nodes.extend([(Emptying(), {}), (["B"], {}), (["C"], {})])
    assert graph.bulk_create_nodes(nodes) == [1]

    relationships = []

    class Id:
        def __index__(self):
            relationships.clear()
            return 1

    relationships.extend([(Id(), 1, "R", {}), (1, 1, "S", {})])
    assert graph.bulk_create_relationships(relationships) == [1]


class Key(str):
    pass


class Mapping(dict):
    pass


class Number(int):
    pass


def nested(depth):
    value = [1]
    for _ in range(depth):
        value = [value]
    return value


# Property dicts plain and not: each must give what create_node gives, alone and in one call.
PROPERTY_DICTS = [
    {"name": "Alice", "age": 30, "score": 0.25, "ok": True, "none": None},
    {"big": 2**63, "negative": -2**63, "zero": -0.0},
    {"\u00e9t\u00e9": "caf\u00e9" * 5, "short": "\u00e9", "empty": ""},
    {"list": [1, [2.5, "x"], {"k": [None, False]}], "map": {"a": {"b": "c"}}},
    {"deep": nested(40)},
    {Key("sub"): 1, "after": 2},
    {"dict": Mapping(a=1), "int": Number(5)},
    {},
]


def test_properties_converted_alike_however_converted(graph, tmp_path):
    graph.bulk_create_nodes([(["A"], properties) for properties in PROPERTY_DICTS])
    for properties in PROPERTY_DICTS:
        graph.bulk_create_nodes([(["A"], properties)])
    single = Graph()
    for properties in PROPERTY_DICTS * 2:
        single.create_node(["A"], properties)
    assert saved_text(graph, tmp_path) == saved_text(single, tmp_path)


@pytest.mark.parametrize("value, error", [
    (2**1100, "Unsupported Python type for Cypher value: <class 'int'>"),
    ("\ud800", "Unsupported Python type for Cypher value: <class 'str'>"),
    ([1, object()], "Unsupported Python type for Cypher value: <class 'object'>"),
    ({"k": {"\ud800": 1}}, "'utf-8' codec can't encode character '\\ud800'"),
])
def test_unsupported_value_after_plain_elements_keeps_them(graph, value, error):
    with pytest.raises(ValueError, match=re.escape(error)):
        graph.bulk_create_nodes([(["A"], {"x": 1}), (["B"], {"x": 2}), (["C"], {"x": value}),
                                 (["D"], {"x": 4})])
    assert graph.execute("MATCH (n) RETURN n.x AS x ORDER BY x") == [{"x": 1}, {"x": 2}]


def test_dicts_read_after_python_code_run_by_the_checks(graph):
    """A dict is converted as it stands once every element is checked, even when Python code run
    while a later element's labels are read changes it."""
    first = {"x": 1}

    class Changing(collections.abc.Sequence):
        def __getitem__(self, index):
            first["x"] = 2
            return ("B",)[index]

        def __len__(self):
            return 1

    assert graph.bulk_create_nodes([(["A"], first), (["A"], {"y": 1}), (Changing(), {})]) == [1, 2, 3]
    assert graph.execute("MATCH (n:A) RETURN n.x AS x, n.y AS y ORDER BY id(n)") == [
        {"x": 2, "y": None}, {"x": None, "y": 1}]


def test_dicts_read_after_python_code_run_by_a_conversion(graph):
    later = {"x": 1}

    class Changing:
        def __index__(self):
            later["x"] = 2
            return 7

    graph.bulk_create_nodes([(["A"], {"x": 0}), (["A"], {"x": Changing()}), (["A"], later)])
    assert [row["x"] for row in graph.execute("MATCH (n) RETURN n.x AS x ORDER BY id(n)")] == [
        0, 7, 2]


def test_exclusive_borrow(graph):
    class Reentrant:
        def __index__(self):
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                graph.bulk_create_nodes([])
            with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
                graph.node_count()
            return 1

    assert graph.bulk_create_nodes([([], {"x": Reentrant()})]) == [1]
    assert re.fullmatch(r"Graph\(nodes=1, relationships=0\)", repr(graph))
