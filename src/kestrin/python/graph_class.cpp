// `Graph`: the Python class over PropertyGraph.
#include "kestrin/python/graph_class.hpp"

#include <array>

#include "kestrin/graph/property_graph.hpp"
#include "kestrin/python/algorithm_methods.hpp"
#include "kestrin/python/binding.hpp"
#include "kestrin/python/graph_methods.hpp"

namespace kestrin::python {

namespace {

struct GraphClass {
  using Store = PropertyGraph;
  using M = Method<Store>;

  static constexpr const char* kName = "Graph";
  static constexpr const char* kDoc =
      "Graph()\n--\n\n"
      "Python wrapper for PropertyGraph.\n\n"
      "Thread safety comes from the Python interpreter lock: methods that need exclusive access\n"
      "take an exclusive borrow of the object, so concurrent Python threads are serialised.";

  static constexpr std::array kMethods = {
      M{"execute",
        "execute($self, query, params=None)\n--\n\n"
        "Execute an openCypher query\n\n"
        "Args:\n"
        "    query: The openCypher query text (str)\n"
        "    params: Optional dict of query parameters\n\n"
        "Returns:\n"
        "    A list of dicts, one per result row\n\n"
        "Example:\n"
        "    >>> g = Graph()\n"
        "    >>> g.execute(\"RETURN 1 AS num\")\n"
        "    [{'num': 1}]",
        Borrow::Exclusive,
        {{"query"}, {"params", kOptional}},
        &execute<Store>},
      M{"metrics", "metrics($self)\n--\n\n", Borrow::Shared, {}, &metrics<Store>},
      M{"on_execute",
        "on_execute($self, _callback)\n--\n\n",
        Borrow::Exclusive,
        {{"_callback"}},
        &on_execute<Store>},
      M{"node_count",
        "node_count($self)\n--\n\n"
        "Get the number of nodes in the graph\n\n"
        "Returns:\n"
        "    The number of nodes (int)",
        Borrow::Shared,
        {},
        &node_count<Store>},
      M{"edge_count",
        "edge_count($self)\n--\n\n"
        "Get the number of relationships in the graph\n\n"
        "Returns:\n"
        "    The number of relationships (int)",
        Borrow::Shared,
        {},
        &edge_count<Store>},
      M{"create_node",
        "create_node($self, labels, properties=None)\n--\n\n"
        "Create a single node directly (bypass Cypher parser)\n\n"
        "Args:\n"
        "    labels: Sequence of label strings (not a single str), e.g. [\"Person\"]\n"
        "    properties: Optional dict of property values, keyed by str\n\n"
        "Returns:\n"
        "    The id of the new node (int)\n\n"
        "Example:\n"
        "    >>> g = Graph()\n"
        "    >>> g.create_node([\"Person\"], {\"name\": \"Alice\", \"age\": 30})\n"
        "    1",
        Borrow::Exclusive,
        {{"labels"}, {"properties", kOptional}},
        &create_node<Store>},
      M{"create_relationship",
        "create_relationship($self, from_node, to_node, rel_type, properties=None)\n--\n\n"
        "Create a single relationship directly (bypass Cypher parser)\n\n"
        "Args:\n"
        "    from_node: Id of the start node (int)\n"
        "    to_node: Id of the end node (int)\n"
        "    rel_type: Relationship type (str)\n"
        "    properties: Optional dict of property values, keyed by str\n\n"
        "Returns:\n"
        "    The id of the new relationship (int)\n\n"
        "Raises:\n"
        "    RuntimeError: when either node does not exist\n\n"
        "Example:\n"
        "    >>> g = Graph()\n"
        "    >>> alice = g.create_node([\"Person\"], {\"name\": \"Alice\"})\n"
        "    >>> bob = g.create_node([\"Person\"], {\"name\": \"Bob\"})\n"
        "    >>> g.create_relationship(alice, bob, \"KNOWS\", {\"since\": 2020})\n"
        "    1",
        Borrow::Exclusive,
        {{"from_node"}, {"to_node"}, {"rel_type"}, {"properties", kOptional}},
        &create_relationship<Store>},
      M{"bulk_create_nodes",
        "bulk_create_nodes($self, nodes)\n--\n\n"
        "Bulk create multiple nodes (optimized batch operation)\n\n"
        "Args:\n"
        "    nodes: Sequence of (labels, properties) tuples; labels a sequence of str,\n"
        "        properties a dict keyed by str\n\n"
        "Returns:\n"
        "    The ids of the new nodes (list of int), in input order\n\n"
        "Example:\n"
        "    >>> g = Graph()\n"
        "    >>> g.bulk_create_nodes([([\"Person\"], {\"name\": \"Alice\"}), ([], {})])\n"
        "    [1, 2]",
        Borrow::Exclusive,
        {{"nodes"}},
        &bulk_create_nodes<Store>},
      M{"bulk_create_relationships",
        "bulk_create_relationships($self, relationships)\n--\n\n"
        "Bulk create multiple relationships (optimized batch operation)\n\n"
        "Args:\n"
        "    relationships: Sequence of (from_node, to_node, rel_type, properties) tuples\n\n"
        "Returns:\n"
        "    The ids of the new relationships (list of int), in input order\n\n"
        "Raises:\n"
        "    RuntimeError: when a node does not exist (the earlier relationships stay)\n\n"
        "Example:\n"
        "    >>> g = Graph()\n"
        "    >>> g.bulk_create_nodes([([\"Person\"], {}), ([\"Person\"], {})])\n"
        "    [1, 2]\n"
        "    >>> g.bulk_create_relationships([(1, 2, \"KNOWS\", {\"since\": 2020})])\n"
        "    [1]",
        Borrow::Exclusive,
        {{"relationships"}},
        &bulk_create_relationships<Store>},
      M{"degree_centrality",
        "degree_centrality($self)\n"
        "--\n"
        "\n"
        "Degree centrality for every node.\n"
        "\n"
        "Returns:\n"
        "    dict mapping node id to its out-degree (float)",
        Borrow::Shared,
        {},
        &algorithm<algorithms::degree_centrality, Store>},
      M{"betweenness_centrality",
        "betweenness_centrality($self, normalized=True)\n"
        "--\n"
        "\n"
        "Betweenness centrality (Brandes 2001).\n"
        "\n"
        "Args:\n"
        "    normalized: Divide by (n - 1)(n - 2) when True (default True)\n"
        "\n"
        "Returns:\n"
        "    dict mapping node id to its score (float)",
        Borrow::Shared,
        {{"normalized", kOptional}},
        &algorithm<algorithms::betweenness_centrality, Store>},
      M{"closeness_centrality",
        "closeness_centrality($self, normalized=True)\n"
        "--\n"
        "\n"
        "Closeness centrality (average inverse distance).\n"
        "\n"
        "Args:\n"
        "    normalized: Scale by the share of nodes reached when True (default True)\n"
        "\n"
        "Returns:\n"
        "    dict mapping node id to its score (float)",
        Borrow::Shared,
        {{"normalized", kOptional}},
        &algorithm<algorithms::closeness_centrality, Store>},
      M{"pagerank",
        "pagerank($self, damping=0.85, max_iter=100)\n"
        "--\n"
        "\n"
        "PageRank importance score.\n"
        "\n"
        "Args:\n"
        "    damping: Probability of following a relationship (default 0.85)\n"
        "    max_iter: Most iterations run (default 100)\n"
        "\n"
        "Returns:\n"
        "    dict mapping node id to its rank (float)",
        Borrow::Shared,
        {{"damping", kOptional}, {"max_iter", kOptional}},
        &algorithm<algorithms::pagerank, Store>},
      M{"bfs_path",
        "bfs_path($self, source, target)\n"
        "--\n"
        "\n"
        "Breadth-first shortest path (unweighted).\n"
        "\n"
        "Args:\n"
        "    source: Id of the start node (int)\n"
        "    target: Id of the end node (int)\n"
        "\n"
        "Returns:\n"
        "    list of node ids from source to target, or None when there is no path",
        Borrow::Shared,
        {{"source"}, {"target"}},
        &algorithm<algorithms::bfs_path, Store>},
      M{"dijkstra_path",
        "dijkstra_path($self, source, target)\n"
        "--\n"
        "\n"
        "Dijkstra weighted shortest path.\n"
        "\n"
        "Args:\n"
        "    source: Id of the start node (int)\n"
        "    target: Id of the end node (int)\n"
        "\n"
        "Returns:\n"
        "    (cost, [node ids]) tuple, or None when there is no path",
        Borrow::Shared,
        {{"source"}, {"target"}},
        &algorithm<algorithms::dijkstra_path, Store>},
      M{"astar_path",
        "astar_path($self, source, target, heuristic=None)\n"
        "--\n"
        "\n"
        "A* shortest path with optional Python heuristic callable.\n"
        "\n"
        "Args:\n"
        "    source: Id of the start node (int)\n"
        "    target: Id of the end node (int)\n"
        "    heuristic: Callable taking a node id and returning an estimate of the remaining "
        "cost;\n"
        "        failures count as 0.0 (default None: no estimate)\n"
        "\n"
        "Returns:\n"
        "    (cost, [node ids]) tuple, or None when there is no path",
        Borrow::Shared,
        {{"source"}, {"target"}, {"heuristic", kOptional}},
        &algorithm<algorithms::astar_path, Store>},
      M{"bellman_ford_distances",
        "bellman_ford_distances($self, source)\n"
        "--\n"
        "\n"
        "Bellman-Ford single-source distances (handles negative weights).\n"
        "\n"
        "Args:\n"
        "    source: Id of the start node (int)\n"
        "\n"
        "Returns:\n"
        "    dict mapping every node id to its distance (inf when unreachable),\n"
        "    or None when a negative cycle is reachable",
        Borrow::Shared,
        {{"source"}},
        &algorithm<algorithms::bellman_ford_distances, Store>},
      M{"floyd_warshall_distances",
        "floyd_warshall_distances($self)\n"
        "--\n"
        "\n"
        "Floyd-Warshall all-pairs shortest distances.\n"
        "\n"
        "Returns:\n"
        "    dict mapping (source id, target id) to the distance (inf when unreachable)\n"
        "\n"
        "Note: keeps an n x n table; meant for small and medium graphs.",
        Borrow::Shared,
        {},
        &algorithm<algorithms::floyd_warshall_distances, Store>},
      M{"all_pairs_distances",
        "all_pairs_distances($self)\n"
        "--\n"
        "\n"
        "All-pairs shortest distances via Dijkstra from each node.\n"
        "\n"
        "Returns:\n"
        "    dict mapping each source id to a dict of reachable target ids and distances",
        Borrow::Shared,
        {},
        &algorithm<algorithms::all_pairs_distances, Store>},
      M{"minimum_spanning_tree",
        "minimum_spanning_tree($self)\n"
        "--\n"
        "\n"
        "Minimum spanning tree (Kruskal).\n"
        "\n"
        "Returns:\n"
        "    list of (source id, target id, weight) tuples, one spanning tree per component",
        Borrow::Shared,
        {},
        &algorithm<algorithms::minimum_spanning_tree, Store>},
      M{"maximum_spanning_tree",
        "maximum_spanning_tree($self)\n"
        "--\n"
        "\n"
        "Maximum spanning tree (Kruskal, inverted weights).\n"
        "\n"
        "Returns:\n"
        "    list of (source id, target id, weight) tuples, one spanning tree per component",
        Borrow::Shared,
        {},
        &algorithm<algorithms::maximum_spanning_tree, Store>},
      M{"topological_sort",
        "topological_sort($self)\n"
        "--\n"
        "\n"
        "Topological sort of a DAG.\n"
        "\n"
        "Returns:\n"
        "    list of node ids in topological order\n"
        "\n"
        "Raises:\n"
        "    RuntimeError: when the graph has cycles",
        Borrow::Shared,
        {},
        &algorithm<algorithms::topological_sort, Store>},
      M{"is_dag",
        "is_dag($self)\n"
        "--\n"
        "\n"
        "Return True if the graph has no directed cycles.\n"
        "\n"
        "Returns:\n"
        "    bool",
        Borrow::Shared,
        {},
        &algorithm<algorithms::is_dag, Store>},
      M{"find_cycles",
        "find_cycles($self)\n"
        "--\n"
        "\n"
        "Find all directed cycles.\n"
        "\n"
        "Returns:\n"
        "    list of cycles, each a list of node ids",
        Borrow::Shared,
        {},
        &algorithm<algorithms::find_cycles, Store>},
      M{"dag_longest_path",
        "dag_longest_path($self)\n"
        "--\n"
        "\n"
        "Longest path in a DAG (unweighted — counts edges).\n"
        "\n"
        "Returns:\n"
        "    (length, [node ids]) tuple, or None when the graph has a cycle",
        Borrow::Shared,
        {},
        &algorithm<algorithms::dag_longest_path, Store>},
      M{"dag_longest_path_weighted",
        "dag_longest_path_weighted($self)\n"
        "--\n"
        "\n"
        "Longest path in a DAG using edge weights.\n"
        "\n"
        "Returns:\n"
        "    (cost, [node ids]) tuple, or None when the graph has a cycle",
        Borrow::Shared,
        {},
        &algorithm<algorithms::dag_longest_path_weighted, Store>},
      M{"transitive_closure",
        "transitive_closure($self)\n"
        "--\n"
        "\n"
        "Transitive closure — all (src, tgt) pairs where tgt is reachable from src.\n"
        "\n"
        "Returns:\n"
        "    list of (source id, target id) tuples\n"
        "\n"
        "Note: the result can hold up to n * n pairs.",
        Borrow::Shared,
        {},
        &algorithm<algorithms::transitive_closure, Store>},
      M{"max_flow",
        "max_flow($self, source, sink)\n"
        "--\n"
        "\n"
        "Edmonds-Karp maximum flow.\n"
        "\n"
        "Args:\n"
        "    source: Id of the source node (int)\n"
        "    sink: Id of the sink node (int)\n"
        "\n"
        "Returns:\n"
        "    (flow value, dict mapping (source id, target id) to the flow on that pair),\n"
        "    or None when a node does not exist",
        Borrow::Shared,
        {{"source"}, {"sink"}},
        &algorithm<algorithms::max_flow, Store>},
      M{"min_cut_capacity",
        "min_cut_capacity($self, source, sink)\n"
        "--\n"
        "\n"
        "Minimum cut capacity between source and sink.\n"
        "\n"
        "Args:\n"
        "    source: Id of the source node (int)\n"
        "    sink: Id of the sink node (int)\n"
        "\n"
        "Returns:\n"
        "    The capacity of a minimum cut (float), or None when a node does not exist",
        Borrow::Shared,
        {{"source"}, {"sink"}},
        &algorithm<algorithms::min_cut_capacity, Store>},
      M{"node_coloring",
        "node_coloring($self)\n"
        "--\n"
        "\n"
        "Greedy vertex coloring.\n"
        "\n"
        "Returns:\n"
        "    dict mapping node id to its colour (int)",
        Borrow::Shared,
        {},
        &algorithm<algorithms::node_coloring, Store>},
      M{"edge_coloring",
        "edge_coloring($self)\n"
        "--\n"
        "\n"
        "Greedy edge coloring.\n"
        "\n"
        "Returns:\n"
        "    dict mapping (source id, target id) to its colour (int)",
        Borrow::Shared,
        {},
        &algorithm<algorithms::edge_coloring, Store>},
      M{"chromatic_number",
        "chromatic_number($self)\n"
        "--\n"
        "\n"
        "Approximate chromatic number (minimum colors needed to color all nodes).\n"
        "\n"
        "Returns:\n"
        "    The number of colours (int)",
        Borrow::Shared,
        {},
        &algorithm<algorithms::chromatic_number, Store>},
      M{"max_weight_matching",
        "max_weight_matching($self)\n"
        "--\n"
        "\n"
        "Maximum weight matching (greedy).\n"
        "\n"
        "Returns:\n"
        "    list of matched (node id, node id) tuples",
        Borrow::Shared,
        {},
        &algorithm<algorithms::max_weight_matching, Store>},
      M{"max_cardinality_matching",
        "max_cardinality_matching($self)\n"
        "--\n"
        "\n"
        "Maximum cardinality matching (most edges possible).\n"
        "\n"
        "Returns:\n"
        "    list of matched (node id, node id) tuples",
        Borrow::Shared,
        {},
        &algorithm<algorithms::max_cardinality_matching, Store>},
      M{"louvain_communities",
        "louvain_communities($self, resolution=None)\n"
        "--\n"
        "\n"
        "Louvain community detection.\n"
        "\n"
        "Args:\n"
        "    resolution: Resolution of the modularity gain (default None: 1.0)\n"
        "\n"
        "Returns:\n"
        "    dict with keys \"node_to_community\", \"communities\", \"modularity\", "
        "\"num_communities\"",
        Borrow::Shared,
        {{"resolution", kOptional}},
        &algorithm<algorithms::louvain_communities, Store>},
      M{"label_propagation_communities",
        "label_propagation_communities($self)\n"
        "--\n"
        "\n"
        "Label propagation community detection.\n"
        "\n"
        "Returns:\n"
        "    dict with keys \"node_to_community\", \"communities\", \"modularity\", "
        "\"num_communities\"",
        Borrow::Shared,
        {},
        &algorithm<algorithms::label_propagation_communities, Store>},
      M{"girvan_newman_communities",
        "girvan_newman_communities($self, k)\n"
        "--\n"
        "\n"
        "Girvan-Newman community detection (edge betweenness removal).\n"
        "\n"
        "Args:\n"
        "    k: Number of communities wanted (int)\n"
        "\n"
        "Returns:\n"
        "    dict with keys \"node_to_community\", \"communities\", \"modularity\", "
        "\"num_communities\"",
        Borrow::Shared,
        {{"k"}},
        &algorithm<algorithms::girvan_newman_communities, Store>},
      M{"connected_components",
        "connected_components($self)\n"
        "--\n"
        "\n"
        "Find weakly connected components (treats directed edges as undirected).\n"
        "\n"
        "Returns:\n"
        "    list of components, each a list of node ids",
        Borrow::Shared,
        {},
        &algorithm<algorithms::connected_components, Store>},
      M{"strongly_connected_components",
        "strongly_connected_components($self)\n"
        "--\n"
        "\n"
        "Find strongly connected components (Tarjan's algorithm).\n"
        "\n"
        "Returns:\n"
        "    list of components, each a list of node ids",
        Borrow::Shared,
        {},
        &algorithm<algorithms::strongly_connected_components, Store>},
      M{"save", kSaveDoc, Borrow::Shared, {{"path"}}, &save<Store>},
      M{"load",
        "load(path)\n--\n\n"
        "Load a graph from a JSON file previously saved with `save()`.\n\n"
        "Args:\n"
        "    path: Path of the dump file (str)\n\n"
        "Returns:\n"
        "    A new Graph instance holding the loaded nodes and relationships\n\n"
        "Raises:\n"
        "    RuntimeError: when the file cannot be read or parsed",
        Borrow::None,
        {{"path"}},
        nullptr,
        &load<Store>},
  };
};

}  // namespace

PyTypeObject* graph_class() { return class_object<GraphClass>(); }

}  // namespace kestrin::python
