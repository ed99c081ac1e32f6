"""The method tables of the four graph classes against the one table of methods they all follow:
names and order, text signatures, static or instance, docstrings, the borrow each method takes and
the class its argument errors name."""

import inspect
import re

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from calls_back import CallsBack

BESIDE_GRAPH = [NetworKitGraph, RustworkxGraph, GraphrsGraph]
CLASSES = [Graph] + BESIDE_GRAPH
EXAMPLES = {"execute", "create_node", "create_relationship", "bulk_create_nodes",
            "bulk_create_relationships"}
NOTES = {"floyd_warshall_distances", "transitive_closure"}

# name, text signature, borrow ("shared", "exclusive", None for the static method), whether only
# Graph has it, the summary line of Graph's docstring (None: the docstring is the signature alone).
TABLE = [
    ("execute", "($self, query, params=None)", "exclusive", False, "Execute an openCypher query"),
    ("metrics", "($self)", "shared", False, None),
    ("on_execute", "($self, _callback)", "exclusive", False, None),
    ("node_count", "($self)", "shared", False, "Get the number of nodes in the graph"),
    ("edge_count", "($self)", "shared", False, "Get the number of relationships in the graph"),
    ("create_node", "($self, labels, properties=None)", "exclusive", False,
     "Create a single node directly (bypass Cypher parser)"),
    ("create_relationship", "($self, from_node, to_node, rel_type, properties=None)", "exclusive",
     False, "Create a single relationship directly (bypass Cypher parser)"),
    ("bulk_create_nodes", "($self, nodes)", "exclusive", True,
     "Bulk create multiple nodes (optimized batch operation)"),
    ("bulk_create_relationships", "($self, relationships)", "exclusive", True,
     "Bulk create multiple relationships (optimized batch operation)"),
    ("degree_centrality", "($self)", "shared", False, "Degree centrality for every node."),
    ("betweenness_centrality", "($self, normalized=True)", "shared", False,
     "Betweenness centrality (Brandes 2001)."),
    ("closeness_centrality", "($self, normalized=True)", "shared", False,
     "Closeness centrality (average inverse distance)."),
    ("pagerank", "($self, damping=0.85, max_iter=100)", "shared", False,
     "PageRank importance score."),
    ("bfs_path", "($self, source, target)", "shared", False,
     "Breadth-first shortest path (unweighted)."),
    ("dijkstra_path", "($self, source, target)", "shared", False,
     "Dijkstra weighted shortest path."),
    ("astar_path", "($self, source, target, heuristic=None)", "shared", False,
     "A* shortest path with optional Python heuristic callable."),
    ("bellman_ford_distances", "($self, source)", "shared", False,
     "Bellman-Ford single-source distances (handles negative weights)."),
    ("floyd_warshall_distances", "($self)", "shared", False,
     "Floyd-Warshall all-pairs shortest distances."),
    ("all_pairs_distances", "($self)", "shared", False,
     "All-pairs shortest distances via Dijkstra from each node."),
    ("minimum_spanning_tree", "($self)", "shared", False, "Minimum spanning tree (Kruskal)."),
    ("maximum_spanning_tree", "($self)", "shared", False,
     "Maximum spanning tree (Kruskal, inverted weights)."),
    ("topological_sort", "($self)", "shared", False, "Topological sort of a DAG."),
    ("is_dag", "($self)", "shared", False, "Return True if the graph has no directed cycles."),
    ("find_cycles", "($self)", "shared", False, "Find all directed cycles."),
    ("dag_longest_path", "($self)", "shared", False,
     "Longest path in a DAG (unweighted — counts edges)."),
    ("dag_longest_path_weighted", "($self)", "shared", False,
     "Longest path in a DAG using edge weights."),
    ("transitive_closure", "($self)", "shared", False,
     "Transitive closure — all (src, tgt) pairs where tgt is reachable from src."),
    ("max_flow", "($self, source, sink)", "shared", False, "Edmonds-Karp maximum flow."),
    ("min_cut_capacity", "($self, source, sink)", "shared", False,
     "Minimum cut capacity between source and sink."),
    ("node_coloring", "($self)", "shared", False, "Greedy vertex coloring."),
    ("edge_coloring", "($self)", "shared", False, "Greedy edge coloring."),
    ("chromatic_number", "($self)", "shared", False,
     "Approximate chromatic number (minimum colors needed to color all nodes)."),
    ("max_weight_matching", "($self)", "shared", False, "Maximum weight matching (greedy)."),
    ("max_cardinality_matching", "($self)", "shared", False,
     "Maximum cardinality matching (most edges possible)."),
    ("louvain_communities", "($self, resolution=None)", "shared", False,
     "Louvain community detection."),
    ("label_propagation_communities", "($self)", "shared", False,
     "Label propagation community detection."),
    ("girvan_newman_communities", "($self, k)", "shared", False,
     "Girvan-Newman community detection (edge betweenness removal)."),
    ("connected_components", "($self)", "shared", False,
     "Find weakly connected components (treats directed edges as undirected)."),
    ("strongly_connected_components", "($self)", "shared", False,
     "Find strongly connected components (Tarjan's algorithm)."),
    ("save", "($self, path)", "shared", False,
     "Save the graph to a JSON file using the GraphDump format."),
    ("load", "(path)", None, False, "Load a graph from a JSON file previously saved with `save()`."),
]
ROWS = {row[0]: row for row in TABLE}


def class_order(cls):
    """The method names of `cls` in the order its class dictionary holds them."""
    names = [name for name, *_ in TABLE if cls is Graph or not ROWS[name][3]]
    if cls is Graph:
        return names
    return ["node_count", "edge_count"] + [n for n in names if n not in ("node_count", "edge_count")]


def parameters(name, required_only=False):
    """The parameter names of a method (without self), or only those without a default."""
    listed = [p for p in ROWS[name][1][1:-1].split(", ") if p and p != "$self"]
    return [p.split("=")[0] for p in listed if not (required_only and "=" in p)]


def section(doc, title):
    """The lines of the section `title` ("Args:") of a docstring, None when it has none."""
    lines = doc.split("\n")
    if title not in lines:
        return None
    start = lines.index(title) + 1
    end = lines.index("", start) if "" in lines[start:] else len(lines)
    return lines[start:end]


@pytest.mark.parametrize("cls", CLASSES)
def test_names_order_signatures_and_kinds(cls):
    assert [name for name in vars(cls) if not name.startswith("__")] == class_order(cls)
    for name in class_order(cls):
        _, signature, borrow, _, _ = ROWS[name]
        assert getattr(cls, name).__text_signature__ == signature, name
        assert isinstance(vars(cls)[name], staticmethod) == (borrow is None), name
        required = [p.name for p in inspect.signature(getattr(cls, name)).parameters.values()
                    if p.default is inspect.Parameter.empty and p.name != "self"]
        assert required == parameters(name, required_only=True), name
    for name in ("bulk_create_nodes", "bulk_create_relationships"):
        assert hasattr(cls, name) == (cls is Graph)


@pytest.mark.parametrize("name", class_order(Graph))
def test_graph_docstrings(name):
    doc = getattr(Graph, name).__doc__
    summary = ROWS[name][4]
    if summary is None:
        assert doc is None
        return
    assert doc.split("\n")[0] == summary
    # An Args entry per parameter, in order; Returns where there is a result to describe.
    args = section(doc, "Args:")
    documented = [m.group(1) for line in args or [] if (m := re.match(r"    (\w+): ", line))]
    assert documented == parameters(name)
    assert (section(doc, "Returns:") is not None) == (name != "save")
    assert (section(doc, "Example:") is not None) == (name in EXAMPLES)
    assert doc.split("\n")[-1].startswith("Note: ") == (name in NOTES)


@pytest.mark.parametrize("cls", BESIDE_GRAPH)
def test_docstrings_beside_graph(cls):
    for name in class_order(cls):
        if name not in ("save", "load"):
            assert getattr(cls, name).__doc__ is None, name
    assert cls.save.__doc__ == Graph.save.__doc__
    load = cls.load.__doc__
    assert load.split("\n")[0] == Graph.load.__doc__.split("\n")[0]
    assert section(load, "Args:") == section(Graph.load.__doc__, "Args:")
    assert load.endswith(f"\n\nReturns:\n    A new {cls.__name__} instance with the loaded data.")


def outcome(call):
    """The borrow error `call` meets ("shared", "exclusive"), or None when it meets none."""
    try:
        call()
    except RuntimeError as error:
        return {"Already mutably borrowed": "shared", "Already borrowed": "exclusive"}.get(
            str(error))
    except Exception:
        pass
    return None


@pytest.mark.parametrize("cls", CLASSES)
def test_borrow_of_every_method(cls, tmp_path):
    graph = cls()
    graph.create_node([])
    graph.create_node([])
    graph.create_relationship(1, 2, "R")
    path = str(tmp_path / "g.json")
    graph.save(path)

    def call(name):
        # Arguments that bind; load gets a real dump, the others stop at the borrow or at a
        # conversion.
        method = getattr(graph, name)
        return lambda: method(*([path] if name == "load" else [None] * len(parameters(name))))

    # Inside an exclusive borrow every borrow is refused with the error of its own kind.
    met = {}
    graph.create_relationship(CallsBack(lambda: met.update(
        {name: outcome(call(name)) for name in class_order(cls)})), 2, "R")
    assert met == {name: ROWS[name][2] for name in class_order(cls)}
    assert outcome(lambda: graph.create_relationship(CallsBack(lambda: repr(graph)), 2, "R")) \
        == "shared"

    # Inside a shared borrow (an A* heuristic) shared borrows combine.
    met = {}

    def heuristic(node):
        met.update({name: outcome(call(name)) for name in class_order(cls)})
        return 0.0

    assert graph.astar_path(1, 2, heuristic) is not None
    assert met == {name: "exclusive" if ROWS[name][2] == "exclusive" else None
                   for name in class_order(cls)}


@pytest.mark.parametrize("cls", CLASSES)
def test_argument_errors_name_the_class(cls):
    graph = cls()
    for name in class_order(cls):
        count = len(parameters(name))
        with pytest.raises(TypeError) as info:
            getattr(graph, name)(*range(count + 1))
        assert str(info.value).startswith(f"{cls.__name__}.{name}() takes "), name
