// `Graph`: the Python class over PropertyGraph.
#include "kestrin/python/graph_class.hpp"

#include <array>

#include "kestrin/graph/property_graph.hpp"
#include "kestrin/python/binding.hpp"
#include "kestrin/python/graph_methods.hpp"

namespace kestrin::python {

namespace {

// Describes the Python type `Graph` as compile-time data: its name, its docstring and a table that
// ties each Python method name to a handler template instantiated for PropertyGraph. No graph work
// happens here; `class_object` receives the description as a template argument, and the handlers
// do the work. Each row also states the borrow its call needs, and that keeps a running call and
// the Python code it may trigger from colliding on one graph. Handlers are chosen through `Store`,
// so the same templates can serve another store type with its own description.
struct GraphClass {
  using Store = PropertyGraph;
  using M = Method<Store>;

  // The docstring below opens with this same word, and the two have to change together, because
  // CPython recognises a signature only when it starts with the type's own name.
  static constexpr const char* kName = "Graph";
  // The head up to the "--" line follows CPython's text signature convention: the interpreter
  // serves `Graph()` as `__text_signature__` and leaves it out of `__doc__`. With another name
  // before the parenthesis, or without the blank line after the dashes, the head would show up as
  // ordinary help text.
  static constexpr const char* kDoc =
      "Graph()\n--\n\n"
      "Python wrapper for PropertyGraph.\n\n"
      "Thread safety comes from the Python interpreter lock: methods that need exclusive access\n"
      "take an exclusive borrow of the object, so concurrent Python threads are serialised.";

  // The array's length is deduced from its rows, so each must be spelled `M{...}`; bare braces
  // would not compile. A signature inside a docstring is only text, so a changed parameter must be
  // edited there and in the parameter list: `params=None` pairs with `{"params", kOptional}`. Rows
  // that change the graph or its callback take Exclusive, as does `execute` for every query, even
  // one that only reads. Converting arguments can run an object's `__index__`, which might call
  // back into this graph, so the borrow matters even on one thread. `load` has no `$self`: it
  // borrows nothing, leaves the usual handler null and fills the next slot.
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
      M{"save",
        "save($self, path)\n--\n\n"
        "Save the graph to a JSON file using the GraphDump format.\n\n"
        "Args:\n"
        "    path: Path of the file to write (str); an existing file is replaced whole\n\n"
        "Raises:\n"
        "    RuntimeError: when the file cannot be written (a previous file stays as it was)",
        Borrow::Shared,
        {{"path"}},
        &save<Store>},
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

// GraphClass sits in an unnamed namespace, so other source files cannot name it or instantiate
// `class_object` with it; this function is their way to the type object.
PyTypeObject* graph_class() { return class_object<GraphClass>(); }

}  // namespace kestrin::python
