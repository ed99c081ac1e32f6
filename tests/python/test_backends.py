"""The classes beside Graph: class objects, method tables, printable forms and the direct calls
as each store answers them."""

import inspect

import pytest

import kestrin
from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

SIBLINGS = [NetworKitGraph, RustworkxGraph, GraphrsGraph]

# name, signature, in the sibling classes' order
SIBLING_METHODS = [
    ("node_count", "()"),
    ("edge_count", "()"),
    ("metrics", "()"),
    ("on_execute", "(_callback)"),
    ("create_node", "(labels, properties=None)"),
    ("create_relationship", "(from_node, to_node, rel_type, properties=None)"),
]

CLASS_DOC_FIRST_LINES = {
    NetworKitGraph: "Python wrapper for the NetworKit adjacency-list backend.",
    RustworkxGraph: "Python wrapper for the RustworkxCore backend.",
    GraphrsGraph: "Python wrapper for the Graphrs backend.",
}

# The first relationship id of a new object.
FIRST_RELATIONSHIP_ID = {NetworKitGraph: 0, RustworkxGraph: 1, GraphrsGraph: 1}


def raised(call):
    """The (type, text) of the exception that `call` raises."""
    with pytest.raises(BaseException) as info:
        call()
    return type(info.value), str(info.value)


def test_module_lists_the_classes_in_order():
    names = kestrin._kestrin.__all__
    assert names[:5] == ["__version__", "Graph", "NetworKitGraph", "RustworkxGraph", "GraphrsGraph"]
    for cls in SIBLINGS:
        assert getattr(kestrin, cls.__name__) is cls


# ---- class objects ----------------------------------------------------------------------------


@pytest.mark.parametrize("cls", SIBLINGS)
def test_class_object(cls):
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__
    assert cls.__doc__.split("\n\n")[0] == CLASS_DOC_FIRST_LINES[cls]
    assert str(inspect.signature(cls)) == "()"
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Derived", (cls,), {})
    graph = cls()
    with pytest.raises(AttributeError):
        graph.anything = 1
    assert raised(lambda: cls(1)) == \
        (TypeError, f"{cls.__name__}.__new__() takes 0 positional arguments but 1 was given")


@pytest.mark.parametrize("cls", SIBLINGS)
def test_method_table_order_signatures_and_docstrings(cls):
    defined = [name for name in vars(cls) if not name.startswith("__")]
    assert defined == [name for name, _ in SIBLING_METHODS]
    graph = cls()
    for name, signature in SIBLING_METHODS:
        assert str(inspect.signature(getattr(graph, name))) == signature, name
        assert getattr(cls, name).__doc__ is None, name
    for name in ("bulk_create_nodes", "bulk_create_relationships"):
        assert not hasattr(cls, name)


@pytest.mark.parametrize("cls", SIBLINGS)
def test_methods_refuse_objects_of_other_classes(cls):
    with pytest.raises(TypeError):
        cls.node_count(Graph())
    with pytest.raises(TypeError):
        Graph.node_count(cls())


# ---- direct calls -----------------------------------------------------------------------------


@pytest.mark.parametrize("cls", SIBLINGS)
def test_ids_counts_and_printable_form(cls):
    graph = cls()
    assert repr(graph) == str(graph) == f"{cls.__name__}(nodes=0, relationships=0)"
    assert graph.create_node(["A"]) == 1
    assert graph.create_node([], {"name": "B"}) == 2
    first = FIRST_RELATIONSHIP_ID[cls]
    assert graph.create_relationship(1, 2, "R") == first
    assert graph.create_relationship(from_node=2, to_node=1, rel_type="R") == first + 1
    assert (graph.node_count(), graph.edge_count()) == (2, 2)
    assert repr(graph) == f"{cls.__name__}(nodes=2, relationships=2)"
    assert graph.metrics() == {}
    assert graph.on_execute(print) is None


@pytest.mark.parametrize("cls", SIBLINGS)
def test_failures_name_the_class_and_use_no_id(cls):
    graph = cls()
    graph.create_node([])
    assert raised(lambda: graph.create_relationship(1, 99, "R")) == \
        (RuntimeError, "Failed to create relationship: Node not found: 99")
    assert raised(lambda: graph.create_relationship(98, 99, "R")) == \
        (RuntimeError, "Failed to create relationship: Node not found: 98")
    assert raised(lambda: graph.create_node()) == \
        (TypeError, f"{cls.__name__}.create_node() missing 1 required positional argument: "
                    "'labels'")
    assert raised(lambda: graph.create_node("A")) == \
        (TypeError, "argument 'labels': a str is not accepted as a sequence of str")
    assert graph.create_relationship(1, 1, "R") == FIRST_RELATIONSHIP_ID[cls]


# ---- NetworKitGraph ---------------------------------------------------------------------------


def test_networkit_ids_from_zero_survive_failures():
    graph = NetworKitGraph()
    assert raised(lambda: graph.create_relationship(1, 2, "R")) == \
        (RuntimeError, "Failed to create relationship: Node not found: 1")
    assert [graph.create_node(["A"]), graph.create_node([])] == [1, 2]
    assert raised(lambda: graph.create_relationship(1, 99, "R")) == \
        (RuntimeError, "Failed to create relationship: Node not found: 99")
    assert graph.create_relationship(1, 2, "R") == 0
    assert graph.create_relationship(2, 1, "R") == 1
    assert graph.create_relationship(2, 2, "R", {"w": 1.5}) == 2
    assert repr(graph) == "NetworKitGraph(nodes=2, relationships=3)"


def test_every_class_keeps_its_own_store():
    graphs = [cls() for cls in [Graph] + SIBLINGS]
    for count, graph in enumerate(graphs, start=1):
        for _ in range(count):
            graph.create_node([])
    assert [graph.node_count() for graph in graphs] == [1, 2, 3, 4]


class CallsBack:
    """An id whose __index__ runs `action`, as Python code inside a conversion may."""

    def __init__(self, action):
        self.action = action

    def __index__(self):
        self.action()
        return 1


@pytest.mark.parametrize("cls", SIBLINGS)
def test_borrows(cls):
    graph = cls()
    graph.create_node([])
    assert raised(lambda: graph.create_relationship(CallsBack(lambda: graph.create_node([])),
                                                    1, "R")) == (RuntimeError, "Already borrowed")
    assert raised(lambda: graph.create_relationship(CallsBack(lambda: graph.node_count()),
                                                    1, "R")) == \
        (RuntimeError, "Already mutably borrowed")
    assert (graph.node_count(), graph.edge_count()) == (1, 0)
