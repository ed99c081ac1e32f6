"""Graph's direct calls: creation, counts, the printable form, argument errors and borrows."""

import datetime

import pytest

from kestrin import Graph
from calls_back import CallsBack


@pytest.fixture
def graph():
    return Graph()


def raised(call):
    """The (type, text) of the exception that `call` raises."""
    with pytest.raises(BaseException) as info:
        call()
    return type(info.value), str(info.value)


# ---- ids, counts and the printable form ------------------------------------------------------


def test_ids_count_from_one(graph):
    assert [graph.create_node([]), graph.create_node(["A", "A"]), graph.create_node(("B", "C"))] \
        == [1, 2, 3]
    assert graph.create_relationship(1, 2, "KNOWS") == 1
    assert graph.create_relationship(from_node=3, to_node=3, rel_type="") == 2
    assert (graph.node_count(), graph.edge_count()) == (3, 2)


FAILED_NODE_CREATIONS = [
    lambda g: g.create_node("Person"),
    lambda g: g.create_node([1]),
    lambda g: g.create_node(["A"], {1: "x"}),
    lambda g: g.create_node(["A"], {"x": object()}),
    lambda g: g.create_node(["A"], {"ok": 1, "bad": [1, (2,)]}),
    lambda g: g.create_node(["A"], []),
]


@pytest.mark.parametrize("fail", FAILED_NODE_CREATIONS)
def test_failed_node_creation_creates_nothing_and_uses_no_id(graph, fail):
    with pytest.raises((TypeError, ValueError)):
        fail(graph)
    assert graph.node_count() == 0
    assert graph.create_node(["A"]) == 1


def test_failed_relationship_creation_uses_no_id(graph):
    graph.create_node([])
    graph.create_node([])
    assert raised(lambda: graph.create_relationship(1, 99, "KNOWS")) == \
        (RuntimeError, "Failed to create relationship: Node not found: 99")
    # The start id is looked up first.
    assert raised(lambda: graph.create_relationship(98, 99, "KNOWS")) == \
        (RuntimeError, "Failed to create relationship: Node not found: 98")
    with pytest.raises(TypeError):
        graph.create_relationship(1, 2, "KNOWS", {"x": None, 5: 1})
    assert graph.edge_count() == 0
    assert graph.create_relationship(1, 2, "KNOWS") == 1


def test_printable_form(graph):
    assert repr(graph) == str(graph) == "Graph(nodes=0, relationships=0)"
    graph.create_node(["A"], {"name": "Alice"})
    graph.create_node(["A"])
    graph.create_relationship(1, 2, "KNOWS")
    assert repr(graph) == str(graph) == "Graph(nodes=2, relationships=1)"


def test_property_values_of_every_accepted_kind(graph):
    import math

    properties = {
        "none": None, "flag": True, "int": -2**63, "big": 2**63, "float": math.nan,
        "text": "caf\u00e9", "list": [1, [2.5, None]], "map": {"b": 1, "a": {"c": []}},
        "subclass": type("MyInt", (int,), {})(3),
    }
    assert graph.create_node(["A"], properties) == 1
    assert graph.create_node(["A"], None) == 2
    assert graph.create_node(["A"], type("MyDict", (dict,), {})(x=1)) == 3


def test_labels_from_any_sequence_of_str(graph):
    import collections.abc

    class Labels(collections.abc.Sequence):
        def __len__(self):
            return 2

        def __getitem__(self, index):
            return ["X", "Y"][index]

    assert graph.create_node(Labels()) == 1
    assert graph.create_node(["A", type("Name", (str,), {})("B")]) == 2
    assert raised(lambda: graph.create_node({"A": 1})) == \
        (TypeError, "argument 'labels': 'dict' object is not an instance of 'Sequence'")


def test_metrics_and_on_execute(graph):
    first, second = graph.metrics(), graph.metrics()
    assert first == {} and second == {} and first is not second
    first["x"] = 1
    assert graph.metrics() == {}

    calls = []
    assert graph.on_execute(None) is None
    assert graph.on_execute(lambda *args: calls.append(args)) is None
    assert graph.on_execute(_callback=print) is None
    assert calls == []


# ---- argument errors -------------------------------------------------------------------------

ARGUMENT_ERRORS = [
    (lambda g: g.create_node(), "Graph.create_node() missing 1 required positional argument: 'labels'"),
    (lambda g: g.create_node([], {}, 3),
     "Graph.create_node() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda g: g.on_execute(1, 2), "Graph.on_execute() takes 1 positional arguments but 2 were given"),
    (lambda g: g.on_execute(), "Graph.on_execute() missing 1 required positional argument: '_callback'"),
    (lambda g: g.create_node([], color=1),
     "Graph.create_node() got an unexpected keyword argument 'color'"),
    (lambda g: g.create_node([], labels=[]),
     "Graph.create_node() got multiple values for argument 'labels'"),
    (lambda g: g.create_relationship(),
     "Graph.create_relationship() missing 3 required positional arguments: "
     "'from_node', 'to_node' and 'rel_type'"),
    (lambda g: g.create_relationship(1),
     "Graph.create_relationship() missing 2 required positional arguments: 'to_node' and 'rel_type'"),
    (lambda g: g.create_relationship(1, rel_type="T"),
     "Graph.create_relationship() missing 1 required positional argument: 'to_node'"),
    (lambda g: g.create_relationship(1, 2, "T", None, 5),
     "Graph.create_relationship() takes from 3 to 4 positional arguments but 5 were given"),
    (lambda g: g.node_count(1), "Graph.node_count() takes no arguments (1 given)"),
    (lambda g: g.create_node("Person"), "argument 'labels': a str is not accepted as a sequence of str"),
    (lambda g: g.create_node(None), "argument 'labels': 'None' is not an instance of 'Sequence'"),
    (lambda g: g.create_node(5), "argument 'labels': 'int' object is not an instance of 'Sequence'"),
    (lambda g: g.create_node(["A", 2]), "argument 'labels': 'int' object is not an instance of 'str'"),
    (lambda g: g.create_node([], [("x", 1)]),
     "argument 'properties': 'list' object is not an instance of 'dict'"),
    (lambda g: g.create_relationship(1.0, 2, "T"),
     "argument 'from_node': 'float' object cannot be interpreted as an integer"),
    (lambda g: g.create_relationship(1, -1, "T"),
     "argument 'to_node': can't convert negative int to unsigned"),
    (lambda g: g.create_relationship(1, 2**64, "T"), "argument 'to_node': int too big to convert"),
    (lambda g: g.create_relationship(1, None, "T"),
     "argument 'to_node': 'NoneType' object cannot be interpreted as an integer"),
    (lambda g: g.create_relationship(1, 2, 3), "argument 'rel_type': 'int' object is not an instance of 'str'"),
    (lambda g: g.create_relationship(1, 2, None), "argument 'rel_type': 'None' is not an instance of 'str'"),
    (lambda g: g.create_relationship(1, 2, "T", "x"),
     "argument 'properties': 'str' object is not an instance of 'dict'"),
    (lambda g: g.create_node([], {1: "x"}), "'int' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("call, text", ARGUMENT_ERRORS)
def test_argument_error_texts(graph, call, text):
    assert raised(lambda: call(graph)) == (TypeError, text)


def test_ids_up_to_two_to_the_sixty_four(graph):
    assert raised(lambda: graph.create_relationship(2**64 - 1, 0, "T")) == \
        (RuntimeError, f"Failed to create relationship: Node not found: {2**64 - 1}")


CONVERSION_ERRORS = [
    ((1, 2), "Unsupported Python type for Cypher value: <class 'tuple'>"),
    ([1, [2, (3,)]], "Unsupported Python type for Cypher value: <class 'tuple'>"),
    (10**400, "Unsupported Python type for Cypher value: <class 'int'>"),
    (datetime.date(2020, 1, 1), "Unsupported Python type for Cypher value: <class 'datetime.date'>"),
    (datetime.timedelta(1), "Unsupported Python type for Cypher value: <class 'datetime.timedelta'>"),
    ({1, 2}, "Unsupported Python type for Cypher value: <class 'set'>"),
    (b"x", "Unsupported Python type for Cypher value: <class 'bytes'>"),
]


@pytest.mark.parametrize("value, text", CONVERSION_ERRORS)
def test_property_values_that_cannot_be_converted(graph, value, text):
    assert raised(lambda: graph.create_node(["A"], {"x": value})) == (ValueError, text)


def test_text_that_cannot_be_encoded(graph):
    with pytest.raises(UnicodeEncodeError):
        graph.create_node(["\ud800"])
    with pytest.raises(UnicodeEncodeError):
        graph.create_relationship(1, 2, "\udfff")
    assert graph.node_count() == 0


# ---- nesting and containers changed during conversion -----------------------------------------


def test_self_containing_and_deep_values_raise_recursion_error(graph):
    loop = []
    loop.append(loop)
    cycle = {}
    cycle["self"] = cycle
    deep = []
    for _ in range(100_000):
        deep = [deep]
    for value in (loop, cycle, deep):
        with pytest.raises(RecursionError):
            graph.create_node([], {"x": value})
    assert graph.node_count() == 0
    assert graph.create_node([]) == 1


def test_dict_changed_during_conversion(graph):
    class Grow:
        def __index__(self):
            properties["late"] = 1
            return 1

    properties = {"a": Grow()}
    assert raised(lambda: graph.create_node([], properties)) == \
        (RuntimeError, "dictionary changed size during iteration")

    class Swap:
        def __index__(self):
            del swapped["a"]
            swapped["c"] = 3
            return 2

    swapped = {"a": 1, "b": Swap()}
    assert raised(lambda: graph.create_node([], swapped)) == \
        (RuntimeError, "dictionary keys changed during iteration")
    assert graph.node_count() == 0
    assert graph.create_node([]) == 1


def test_values_removed_during_conversion_stay_alive(graph):
    class Clear:
        def __init__(self, container):
            self.container = container

        def __index__(self):
            self.container.clear()
            return 5

    items = [0]
    items += [Clear(items), "tail"]
    assert graph.create_node([], {"x": items}) == 1
    # The list below is referenced by the dict only, which drops it while it is being converted.
    properties = {}
    properties["a"] = [Clear(properties), "text" * 100]
    assert raised(lambda: graph.create_node([], properties)) == \
        (RuntimeError, "dictionary changed size during iteration")


# ---- borrows ----------------------------------------------------------------------------------


@pytest.mark.parametrize("action, text", [
    (lambda g: g.node_count(), "Already mutably borrowed"),
    (lambda g: g.metrics(), "Already mutably borrowed"),
    (lambda g: repr(g), "Already mutably borrowed"),
    (lambda g: g.create_node([]), "Already borrowed"),
    (lambda g: g.on_execute(None), "Already borrowed"),
    # The borrow is taken before arguments are converted: a wrong argument meets the borrow error.
    (lambda g: g.create_node("Person"), "Already borrowed"),
    (lambda g: g.create_relationship(1.5, 2, 3), "Already borrowed"),
])
def test_reentrant_call_meets_the_borrow(graph, action, text):
    graph.create_node([])
    assert raised(lambda: graph.create_relationship(CallsBack(lambda: action(graph)), 1, "T")) == \
        (RuntimeError, text)
    # Nothing was created and the flag is free again.
    assert (graph.node_count(), graph.edge_count()) == (1, 0)
    assert graph.create_relationship(1, 1, "T") == 1


def test_argument_count_is_checked_before_the_borrow(graph):
    graph.create_node([])
    # The inner call fails binding (not the borrow); its TypeError becomes the id's argument error.
    assert raised(lambda: graph.create_relationship(CallsBack(lambda: graph.create_node()), 1, "T")) \
        == (TypeError, "argument 'from_node': "
                       "Graph.create_node() missing 1 required positional argument: 'labels'")


def test_borrow_held_while_property_values_convert(graph):
    seen = []

    def observe():
        try:
            graph.node_count()
        except RuntimeError as error:
            seen.append(str(error))

    assert graph.create_node([], {"x": CallsBack(observe, 7)}) == 1
    assert seen == ["Already mutably borrowed"]
    assert graph.node_count() == 1


def test_other_graphs_are_not_borrowed(graph):
    other = Graph()
    graph.create_node([])
    assert graph.create_relationship(CallsBack(lambda: other.create_node([])), 1, "T") == 1
    assert other.node_count() == 1


def test_exceptions_raised_inside_conversions_pass_unchanged(graph):
    graph.create_node([])

    def interrupt():
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        graph.create_relationship(CallsBack(interrupt), 1, "T")
    assert graph.create_relationship(1, 1, "T") == 1
