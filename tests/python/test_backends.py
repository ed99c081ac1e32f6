"""The classes beside Graph: class objects, method tables, printable forms and the direct calls
as each store answers them."""

import inspect

import pytest

import kestrin
from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from calls_back import CallsBack

SIBLINGS = [NetworKitGraph, RustworkxGraph, GraphrsGraph]

# name, signature, in the sibling classes' order
SIBLING_METHODS = [
    ("node_count", "()"),
    ("edge_count", "()"),
    ("execute", "(query, params=None)"),
    ("metrics", "()"),
    ("on_execute", "(_callback)"),
    ("create_node", "(labels, properties=None)"),
    ("create_relationship", "(from_node, to_node, rel_type, properties=None)"),
    ("degree_centrality", "()"),
    ("betweenness_centrality", "(normalized=True)"),
    ("closeness_centrality", "(normalized=True)"),
    ("pagerank", "(damping=0.85, max_iter=100)"),
    ("bfs_path", "(source, target)"),
    ("dijkstra_path", "(source, target)"),
    ("astar_path", "(source, target, heuristic=None)"),
    ("bellman_ford_distances", "(source)"),
    ("floyd_warshall_distances", "()"),
    ("all_pairs_distances", "()"),
    ("minimum_spanning_tree", "()"),
    ("maximum_spanning_tree", "()"),
    ("topological_sort", "()"),
    ("is_dag", "()"),
    ("find_cycles", "()"),
    ("dag_longest_path", "()"),
    ("dag_longest_path_weighted", "()"),
    ("transitive_closure", "()"),
    ("max_flow", "(source, sink)"),
    ("min_cut_capacity", "(source, sink)"),
    ("node_coloring", "()"),
    ("edge_coloring", "()"),
    ("chromatic_number", "()"),
    ("max_weight_matching", "()"),
    ("max_cardinality_matching", "()"),
    ("louvain_communities", "(resolution=None)"),
    ("label_propagation_communities", "()"),
    ("girvan_newman_communities", "(k)"),
    ("connected_components", "()"),
    ("strongly_connected_components", "()"),
    ("save", "(path)"),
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
    assert defined == [name for name, _ in SIBLING_METHODS] + ["load"]
    graph = cls()
    for name, signature in SIBLING_METHODS[:-1]:
        assert str(inspect.signature(getattr(graph, name))) == signature, name
        assert getattr(cls, name).__doc__ is None, name
    assert cls.save.__doc__ == Graph.save.__doc__
    assert str(inspect.signature(cls.load)) == "(path)"
    assert cls.load.__doc__.startswith(Graph.load.__doc__.splitlines()[0])
    assert cls.load.__doc__.endswith(f"A new {cls.__name__} instance with the loaded data.")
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


# ---- algorithm methods ------------------------------------------------------------------------

# Every algorithm method with arguments for a graph whose nodes include 1 and 4.
ALGORITHM_CALLS = [
    ("degree_centrality", ()), ("betweenness_centrality", ()), ("betweenness_centrality", (False,)),
    ("closeness_centrality", ()), ("pagerank", ()), ("pagerank", (0.5, 3)), ("bfs_path", (1, 4)),
    ("dijkstra_path", (1, 4)), ("astar_path", (1, 4)), ("astar_path", (1, 4, lambda n: 0.5)),
    ("bellman_ford_distances", (1,)), ("floyd_warshall_distances", ()),
    ("all_pairs_distances", ()), ("minimum_spanning_tree", ()), ("maximum_spanning_tree", ()),
    ("is_dag", ()), ("find_cycles", ()), ("dag_longest_path", ()),
    ("dag_longest_path_weighted", ()), ("transitive_closure", ()), ("max_flow", (1, 4)),
    ("min_cut_capacity", (1, 4)), ("node_coloring", ()), ("edge_coloring", ()),
    ("chromatic_number", ()), ("max_weight_matching", ()), ("max_cardinality_matching", ()),
    ("louvain_communities", ()), ("louvain_communities", (0.5,)),
    ("label_propagation_communities", ()), ("girvan_newman_communities", (2,)),
    ("connected_components", ()), ("strongly_connected_components", ()),
]


def build(cls, node_count, edges):
    graph = cls()
    for _ in range(node_count):
        graph.create_node(["N"])
    for edge in edges:
        properties = {"weight": edge[2]} if len(edge) > 2 else None
        graph.create_relationship(edge[0], edge[1], "R", properties)
    return graph


def comparable(result):
    """Results whose order carries no meaning (pair lists) as sets."""
    if isinstance(result, list) and result and isinstance(result[0], tuple) and len(result[0]) == 2:
        return set(result)
    return result


WEIGHTED = [(1, 2, 2.0), (1, 3, 1.0), (2, 4, 1.5), (3, 4, 4.0), (4, 5, 1.0), (5, 6, 3.0),
            (2, 6, 7.0), (6, 7, 1.0)]


@pytest.mark.parametrize("cls", [RustworkxGraph, GraphrsGraph])
def test_twins_answer_every_algorithm_as_graph_does(cls):
    graph, twin = build(Graph, 7, WEIGHTED), build(cls, 7, WEIGHTED)
    for name, args in ALGORITHM_CALLS + [("topological_sort", ())]:
        assert comparable(getattr(twin, name)(*args)) == \
            comparable(getattr(graph, name)(*args)), name


def test_networkit_answers_as_graph_does_on_unweighted_graphs_without_deletions():
    edges = [edge[:2] for edge in WEIGHTED]
    graph, networkit = build(Graph, 7, edges), build(NetworKitGraph, 7, edges)
    for name, args in ALGORITHM_CALLS:
        assert comparable(getattr(networkit, name)(*args)) == \
            comparable(getattr(graph, name)(*args)), name


def test_networkit_counts_every_relationship_as_one():
    graph = build(NetworKitGraph, 2, [(1, 2, 5.0)])
    assert graph.dijkstra_path(1, 2) == (1.0, [1, 2])
    assert graph.minimum_spanning_tree() == graph.maximum_spanning_tree() == [(1, 2, 1.0)]
    assert graph.dag_longest_path_weighted() == (1.0, [1, 2])
    assert build(Graph, 2, [(1, 2, 5.0)]).dijkstra_path(1, 2) == (5.0, [1, 2])


# Ways of rewriting relationship 1->3's properties to {weight: 0.5} (with the weight of node 4's
# map for properties(x)), each with its parameters.
WEIGHT_REWRITES = [
    ("MATCH (a)-[r]->(c) WHERE id(a) = 1 AND id(c) = 3 SET r = {weight: 0.5}", None),
    ("MATCH (a)-[r]->(c) WHERE id(a) = 1 AND id(c) = 3 SET r += {weight: 0.5}", None),
    ("MATCH (a)-[r]->(c) WHERE id(a) = 1 AND id(c) = 3 SET r = $m", {"m": {"weight": 0.5}}),
    ("MATCH (a)-[r]->(c) WHERE id(a) = 1 AND id(c) = 3 SET r += $m", {"m": {"weight": 0.5}}),
    ("MATCH (a)-[r]->(c), (x) WHERE id(a) = 1 AND id(c) = 3 AND id(x) = 4 SET r = properties(x)",
     None),
    ("MATCH (a), (c) WHERE id(a) = 1 AND id(c) = 3 MERGE (a)-[r:R]->(c) ON MATCH SET r = {weight: "
     "0.5}", None),
    ("MATCH (a)-[r]->(c) WHERE id(a) = 1 AND id(c) = 3 SET r.weight = 0.5", None),
]


@pytest.mark.parametrize("query,params", WEIGHT_REWRITES)
@pytest.mark.parametrize("cls", [Graph] + SIBLINGS, ids=lambda c: c.__name__)
def test_algorithms_read_the_weights_a_query_wrote(cls, query, params):
    def weighted(weight):
        graph = build(cls, 3, [(1, 2, 1), (2, 3, 1), (1, 3, weight)])
        graph.create_node([], {"weight": 0.5})
        return graph

    graph = weighted(5)
    assert graph.dijkstra_path(1, 3) == ((1.0, [1, 3]) if cls is NetworKitGraph else (2.0, [1, 2, 3]))
    graph.execute(query, params)
    assert graph.dijkstra_path(1, 3) == weighted(0.5).dijkstra_path(1, 3)
    if cls is not NetworKitGraph:
        assert graph.dijkstra_path(1, 3) == (0.5, [1, 3])


def test_networkit_unknown_ids_give_none():
    empty = NetworKitGraph()
    for method in ("bfs_path", "dijkstra_path", "astar_path", "max_flow", "min_cut_capacity"):
        assert getattr(empty, method)(1, 2) is None
    assert empty.bellman_ford_distances(1) is None
    graph = build(NetworKitGraph, 2, [(1, 2)])
    assert graph.bfs_path(1, 99) is None
    assert graph.max_flow(99, 1) is None
    assert graph.min_cut_capacity(1, 99) is None
    assert graph.bellman_ford_distances(1) == {1: 0.0, 2: 1.0}


def test_networkit_cycles_and_topological_order():
    graph = build(NetworKitGraph, 3, [(1, 2), (2, 3), (3, 1)])
    with pytest.raises(RuntimeError, match=r"^Graph has cycles involving nodes: \["):
        graph.topological_sort()
    assert graph.is_dag() is False
    assert sorted(graph.find_cycles()) == [[1, 2, 3, 1], [2, 3, 1, 2], [3, 1, 2, 3]]
    chain = build(NetworKitGraph, 3, [(1, 2), (2, 3)])
    assert chain.topological_sort() == [1, 2, 3]
    assert chain.dag_longest_path() == (2, [1, 2, 3])
    assert chain.dag_longest_path_weighted() == (2.0, [1, 2, 3])


def test_networkit_heuristic_receives_node_ids():
    graph = build(NetworKitGraph, 3, [(1, 2), (2, 3)])
    seen = []
    assert graph.astar_path(1, 3, lambda n: seen.append(n) or 0.0) == (2.0, [1, 2, 3])
    assert seen and set(seen) <= {1, 2, 3}


def test_community_dict_keys_in_order():
    graph = build(NetworKitGraph, 4, [(1, 2), (3, 4)])
    for result in (graph.louvain_communities(), graph.label_propagation_communities(),
                   graph.girvan_newman_communities(2)):
        assert list(result) == ["node_to_community", "communities", "modularity", "num_communities"]


# ---- save and load ----------------------------------------------------------------------------

BACKEND_TAGS = {Graph: "PropertyGraph", NetworKitGraph: "NetworKitRust",
                RustworkxGraph: "RustworkxCore", GraphrsGraph: "Graphrs"}


def contents(graph):
    """Nodes and relationships as the direct reads show them, ids left out of relationships."""
    nodes = graph.execute("MATCH (n) RETURN id(n) AS id, labels(n) AS labels, properties(n) AS p "
                          "ORDER BY id")
    relationships = graph.execute("MATCH (a)-[r]->(b) RETURN id(a) AS a, id(b) AS b, type(r) AS t, "
                                  "properties(r) AS p ORDER BY a, b, t")
    return nodes, relationships


@pytest.mark.parametrize("writer", [Graph] + SIBLINGS, ids=lambda c: c.__name__)
def test_a_dump_written_by_any_class_loads_into_any_class(writer, tmp_path):
    import json

    graph = writer()
    graph.create_node(["A", "B"], {"name": "a", "when": [1, 2.5, "x"]})
    graph.create_node([], {})
    graph.create_node(["A"], {"flag": True})
    graph.create_relationship(1, 2, "R", {"w": 1})
    graph.create_relationship(3, 3, "LOOP")
    path = tmp_path / "graph.json"
    assert graph.save(str(path)) is None
    assert json.loads(path.read_text())["backend"] == BACKEND_TAGS[writer]
    expected = contents(graph)
    for reader in [Graph] + SIBLINGS:
        loaded = reader.load(str(path))
        assert type(loaded) is reader
        assert contents(loaded) == expected, reader.__name__
        # Called on an instance, load makes a new object of the class and leaves the instance.
        assert type(reader().load(str(path))) is reader


def test_networkit_dump_ids_and_relationship_renumbering(tmp_path):
    import json

    graph = NetworKitGraph()
    graph.create_node([])
    graph.create_node([])
    graph.create_relationship(1, 2, "R")
    path = tmp_path / "nk.json"
    graph.save(str(path))
    dump = json.loads(path.read_text())
    assert [node["id"] for node in dump["nodes"]] == [1, 2]
    assert [edge["edge"]["id"] for edge in dump["edges"]] == [0]
    # Relationships are numbered anew from the store's first id, in dump order.
    assert Graph.load(str(path)).execute("MATCH ()-[r]->() RETURN id(r) AS r") == [{"r": 1}]
    assert NetworKitGraph.load(str(path)).execute("MATCH ()-[r]->() RETURN id(r) AS r") == \
        [{"r": 0}]


@pytest.mark.parametrize("cls", SIBLINGS)
def test_failures_of_save_and_load(cls, tmp_path):
    assert raised(lambda: cls().save(str(tmp_path / "missing" / "x.json")))[1].startswith(
        "Failed to save graph: ")
    assert raised(lambda: cls.load(str(tmp_path / "absent.json")))[1].startswith(
        "Failed to load graph: ")
