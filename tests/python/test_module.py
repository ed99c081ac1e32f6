"""The module and its class objects as Python sees them."""

import importlib.util
import inspect

import pytest

import kestrin
from kestrin import Graph


def test_module_attributes():
    assert kestrin.__version__ == "0.4.0"
    assert kestrin._kestrin.__all__ == ["__version__", "Graph", "execute"]
    assert kestrin._kestrin.__doc__ == "Python module initialization"


def test_a_second_module_object_shares_the_class_objects():
    module_spec = importlib.util.find_spec("kestrin._kestrin")
    again = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(again)
    assert again is not kestrin._kestrin
    assert again.Graph is Graph
    assert again.__all__ == ["__version__", "Graph", "execute"]


def test_class_belongs_to_no_module():
    assert Graph.__module__ == "builtins"
    assert Graph.__qualname__ == Graph.__name__ == "Graph"
    assert repr(Graph) == "<class 'Graph'>"


def test_class_is_final():
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Derived", (Graph,), {})


def test_instances_have_no_attribute_dict_and_no_weak_references():
    import weakref

    graph = Graph()
    with pytest.raises(AttributeError):
        graph.anything = 1
    assert not hasattr(graph, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(graph)


def test_constructor_takes_no_arguments():
    assert str(inspect.signature(Graph)) == "()"
    with pytest.raises(TypeError) as positional:
        Graph(1)
    assert str(positional.value) == "Graph.__new__() takes 0 positional arguments but 1 was given"
    with pytest.raises(TypeError) as keyword:
        Graph(nodes=1)
    assert str(keyword.value) == "Graph.__new__() got an unexpected keyword argument 'nodes'"


def test_class_docstring():
    assert Graph.__doc__.startswith("Python wrapper for PropertyGraph.\n\n")
    assert "exclusive borrow" in Graph.__doc__


METHODS = [
    # name, signature, first docstring line (None: the docstring is the signature alone)
    ("execute", "(query, params=None)", "Execute an openCypher query"),
    ("metrics", "()", None),
    ("on_execute", "(_callback)", None),
    ("node_count", "()", "Get the number of nodes in the graph"),
    ("edge_count", "()", "Get the number of relationships in the graph"),
    ("create_node", "(labels, properties=None)",
     "Create a single node directly (bypass Cypher parser)"),
    ("create_relationship", "(from_node, to_node, rel_type, properties=None)",
     "Create a single relationship directly (bypass Cypher parser)"),
    ("bulk_create_nodes", "(nodes)", "Bulk create multiple nodes (optimized batch operation)"),
    ("bulk_create_relationships", "(relationships)",
     "Bulk create multiple relationships (optimized batch operation)"),
    ("save", "(path)", "Save the graph to a JSON file using the GraphDump format."),
]
STATIC_METHODS = ["load"]


def test_methods_in_class_order():
    defined = [name for name in vars(Graph) if not name.startswith("__")]
    assert defined == [name for name, _, _ in METHODS] + STATIC_METHODS


def test_load_is_static():
    assert str(inspect.signature(Graph.load)) == "(path)"
    assert Graph.load.__doc__.splitlines()[0] == \
        "Load a graph from a JSON file previously saved with `save()`."
    assert isinstance(vars(Graph)["load"], staticmethod)


@pytest.mark.parametrize("name, signature, summary", METHODS)
def test_method_signature_and_docstring(name, signature, summary):
    assert str(inspect.signature(getattr(Graph(), name))) == signature
    unbound = list(inspect.signature(getattr(Graph, name)).parameters.values())
    assert unbound[0].name == "self" and unbound[0].kind is inspect.Parameter.POSITIONAL_ONLY
    doc = getattr(Graph, name).__doc__
    if summary is None:
        assert doc is None
    else:
        assert doc.splitlines()[0] == summary


def test_method_of_graph_refuses_another_self():
    with pytest.raises(TypeError):
        Graph.node_count(object())


@pytest.mark.parametrize("change", [lambda: setattr(Graph, "extra", 1), lambda: delattr(Graph, "metrics")])
def test_class_objects_are_immutable(change):
    with pytest.raises(TypeError):
        change()
    assert not hasattr(Graph, "extra") and hasattr(Graph, "metrics")
