// GraphDump files: a whole graph as one pretty-printed JSON object.
//
// The object has the members, in this order, "format_version" (1), "kestrin_version" ("0.4.0"),
// "backend" (the writing store's tag), "created_at" (the moment of writing, RFC 3339 in UTC),
// "nodes" (one record per node: "id", "labels", "properties") and "edges" (one record per
// relationship: "edge" with "id", "rel_type" and "properties", then "start_id" and "end_id").
// Property values take the JSON form of property_json.hpp. A file written by any store loads into
// any store; the first four members are informational and never checked.
//
// Saving streams from the store into a temporary file and renames it over the target only when
// everything was written and synced, so a failed save leaves any previous file as it was; a FIFO,
// a character device or an open file such as /dev/stdout is written in place (dump_file.hpp).
// Loading reads the whole file into a `GraphDump` first (a failure leaves nothing behind), then
// `restore_graph_dump` rebuilds a store from it: nodes in ascending order of their saved ids, each
// relationship attached to the nodes made from the records its saved end points name.
//
// Failures are `Error`s of kind InternalError with the texts "Failed to create file: ",
// "Failed to serialize graph dump: ", "Failed to open file: " and "Failed to deserialize graph
// dump: " followed by the detail; restoring throws the store's errors (NodeNotFound naming a saved
// end point that no node record has).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "kestrin/common/error.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/store_capacity.hpp"
#include "kestrin/value/property.hpp"

namespace kestrin::dump {

class DumpOutputFile;
class JsonWriter;

// ---- writing ------------------------------------------------------------------------------------

// Writes one dump file: the header at construction, then every node, then `begin_edges`, every
// relationship, and `commit`.
class DumpWriter {
 public:
  DumpWriter(const std::string& path, std::string_view backend);
  ~DumpWriter();
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;

  void node(NodeId id, const TextList& labels, const PropertyMap& properties);
  void begin_edges();
  void edge(RelationshipId id, std::string_view rel_type, const PropertyMap& properties,
            NodeId start_id, NodeId end_id);
  void commit();

 private:
  std::unique_ptr<DumpOutputFile> file_;
  std::unique_ptr<JsonWriter> json_;
  InterruptCheckpoint checkpoint_;
};

// Saves `store` to `path` (see the file comment) with `backend`, the tag of the class that owns the
// store, in "backend". The store is not changed.
template <GraphBackend Store>
void save_graph_dump(const Store& store, std::string_view backend, const std::string& path) {
  DumpWriter writer(path, backend);
  for (const auto& node : store.all_nodes()) {
    writer.node(node.id(), node.labels(), node.properties());
  }
  writer.begin_edges();
  for (const auto& relationship : store.all_relationships()) {
    const Endpoints ends = *store.relationship_endpoints(relationship.id());
    writer.edge(relationship.id(), relationship.rel_type().view(), relationship.properties(),
                ends.start_node_id, ends.end_node_id);
  }
  writer.commit();
}

// ---- reading ------------------------------------------------------------------------------------

struct DumpNode {
  NodeId id = 0;
  absl::InlinedVector<Str, 2> labels;  // without repetitions
  PropertyMap properties;
};

struct DumpEdge {
  RelationshipId id = 0;
  Str rel_type;
  PropertyMap properties;
  NodeId start_id = 0;
  NodeId end_id = 0;
};

struct GraphDump {
  std::uint32_t format_version = 0;
  std::string kestrin_version;
  std::string backend;
  std::string created_at;
  std::vector<DumpNode> nodes;
  std::vector<DumpEdge> edges;
};

// Reads the dump file at `path` whole.
GraphDump load_graph_dump(const std::string& path);

// Creates the nodes and relationships of `dump` in `store` (normally a new one). Node records are
// created in ascending order of saved id (stable for repeated ids); relationships in file order
// between the nodes made from the records their saved end points name (the first record of a
// repeated id). Throws NodeNotFound naming a saved end point without a record, start before end.
template <GraphBackend Store>
void restore_graph_dump(Store& store, GraphDump dump) {
  std::vector<DumpNode>& nodes = dump.nodes;
  const auto by_id = [](const DumpNode& a, const DumpNode& b) { return a.id < b.id; };
  if (!std::is_sorted(nodes.begin(), nodes.end(), by_id)) {
    std::stable_sort(nodes.begin(), nodes.end(), by_id);
  }
  reserve_room(store, nodes.size(), dump.edges.size());
  InterruptCheckpoint checkpoint;
  // Saved ids map to themselves as long as every node comes back under its saved id (a dump
  // saved without deletions, into a store numbering like the saving one); else through `new_ids`.
  bool same_ids = true;
  std::vector<NodeId> created_ids;
  created_ids.reserve(nodes.size());
  absl::InlinedVector<std::string_view, 4> labels;
  for (DumpNode& node : nodes) {
    checkpoint.step();
    labels.clear();
    for (const Str& label : node.labels) labels.push_back(label.view());
    const NodeId id = store.create_node_with_label_set(labels, std::move(node.properties)).id();
    created_ids.push_back(id);
    same_ids = same_ids && id == node.id;
  }
  HashMap<NodeId, NodeId> new_ids;
  if (!same_ids) {
    new_ids.reserve(nodes.size());
    for (std::size_t k = 0; k < nodes.size(); ++k) new_ids.try_emplace(nodes[k].id, created_ids[k]);
  }
  // The id of the node made from the record saved as `saved`; with the same ids an unknown saved
  // id passes through (and fails in the store), else it is 0, no node's id.
  const auto created = [&](NodeId saved) -> NodeId {
    if (same_ids) return saved;
    const auto found = new_ids.find(saved);
    return found == new_ids.end() ? 0 : found->second;
  };
  const auto restored = [&](NodeId saved) {
    const NodeId id = created(saved);
    if (id == 0 && !same_ids) throw Error::node_not_found(saved);
    return id;
  };
  reserve_lists(store, dump.edges.size(), [&](std::size_t k) {
    return std::pair(created(dump.edges[k].start_id), created(dump.edges[k].end_id));
  });
  for (DumpEdge& edge : dump.edges) {
    checkpoint.step();
    const NodeId start = restored(edge.start_id);
    const NodeId end = restored(edge.end_id);
    store.create_relationship(start, end, edge.rel_type.view(), std::move(edge.properties));
  }
}

}  // namespace kestrin::dump
