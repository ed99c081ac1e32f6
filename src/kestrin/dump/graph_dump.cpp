// Writing a graph dump record by record, and reading a whole file into a GraphDump by its schema.
// Restoring a store from it is generic over the store and lives in the header.
#include "kestrin/dump/graph_dump.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <string_view>

#include "kestrin/common/seen_keys.hpp"
#include "kestrin/dump/dump_file.hpp"
#include "kestrin/dump/json_reader.hpp"
#include "kestrin/dump/json_writer.hpp"
#include "kestrin/dump/property_json.hpp"

namespace kestrin::dump {

namespace {

constexpr std::string_view kKestrinVersion = "0.4.0";
constexpr std::uint32_t kFormatVersion = 1;

// Nesting levels of the property objects of nodes and relationships in the file.
constexpr int kNodePropertiesLevel = 4;
constexpr int kEdgePropertiesLevel = 5;

// Now in UTC as RFC 3339, with "+00:00" for the offset.
std::string created_at_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::int64_t seconds = nanos / kNanosPerSecond;  // the clock is past 1970
  LocalDateTimeValue utc;
  utc.date.days = static_cast<std::int32_t>(seconds / kSecondsPerDay);
  utc.time = TimeOfDay{static_cast<std::uint32_t>(seconds % kSecondsPerDay),
                       static_cast<std::uint32_t>(nanos % kNanosPerSecond)};
  std::string text;
  append_local_datetime_text(text, utc);
  text += "+00:00";
  return text;
}

constexpr std::array<std::string_view, 6> kGraphDumpFields = {
    "format_version", "kestrin_version", "backend", "created_at", "nodes", "edges"};
constexpr std::array<std::string_view, 3> kNodeFields = {"id", "labels", "properties"};
constexpr std::array<std::string_view, 3> kSerializedEdgeFields = {"edge", "start_id", "end_id"};
constexpr std::array<std::string_view, 3> kEdgeFields = {"id", "rel_type", "properties"};

constexpr RecordShape kGraphDumpShape{"struct GraphDump", "struct GraphDump with 6 elements",
                                      kGraphDumpFields};
constexpr RecordShape kNodeShape{"struct GraphNode", "struct GraphNode with 3 elements",
                                 kNodeFields};
constexpr RecordShape kSerializedEdgeShape{
    "struct SerializedEdge", "struct SerializedEdge with 3 elements", kSerializedEdgeFields};
constexpr RecordShape kEdgeShape{"struct GraphEdge", "struct GraphEdge with 3 elements",
                                 kEdgeFields};

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

class DumpReader {
 public:
  explicit DumpReader(const DumpForReading& file) : in_(file.descriptor, file.read_already()) {}

  GraphDump read() {
    GraphDump dump;
    in_.record(kGraphDumpShape, [&](int field) {
      switch (field) {
        case 0:
          dump.format_version = static_cast<std::uint32_t>(
              in_.unsigned_integer(std::numeric_limits<std::uint32_t>::max(), "u32"));
          break;
        case 1: dump.kestrin_version = in_.string_value(); break;
        case 2: dump.backend = in_.string_value(); break;
        case 3: dump.created_at = in_.string_value(); break;
        case 4:
          dump.nodes.clear();
          in_.sequence([&] { dump.nodes.push_back(node()); });
          break;
        default: dump.edges.clear(); in_.sequence([&] { dump.edges.push_back(edge()); });
      }
    });
    in_.finish();
    return dump;
  }

 private:
  DumpNode node() {
    checkpoint_.step();
    DumpNode node;
    in_.record(kNodeShape, [&](int field) {
      switch (field) {
        case 0: node.id = in_.unsigned_integer(kMaxU64, "u64"); break;
        case 1: {
          // A label given again is dropped, found in time linear in the number of labels. The set
          // views the texts the node keeps.
          node.labels.clear();
          SeenKeys<std::string_view> seen;
          in_.sequence([&] {
            checkpoint_.step();
            Str label = pool_.get(in_.string_value(), kLabelSlot);
            if (seen.add(label.view())) node.labels.push_back(std::move(label));
          });
          break;
        }
        default: node.properties = read_property_map(in_, pool_, node_properties_);
      }
    });
    return node;
  }

  DumpEdge edge() {
    checkpoint_.step();
    DumpEdge edge;
    in_.record(kSerializedEdgeShape, [&](int field) {
      switch (field) {
        case 0:
          in_.record(kEdgeShape, [&](int inner) {
            switch (inner) {
              case 0: edge.id = in_.unsigned_integer(kMaxU64, "u64"); break;
              case 1: edge.rel_type = pool_.get(in_.string_value(), kRelTypeSlot); break;
              default: edge.properties = read_property_map(in_, pool_, edge_properties_);
            }
          });
          break;
        case 1: edge.start_id = in_.unsigned_integer(kMaxU64, "u64"); break;
        default: edge.end_id = in_.unsigned_integer(kMaxU64, "u64");
      }
    });
    return edge;
  }

  JsonReader in_;
  TextPool pool_;
  // The number of properties of the last node and relationship read.
  std::size_t node_properties_ = 0;
  std::size_t edge_properties_ = 0;
  InterruptCheckpoint checkpoint_;
};

}  // namespace

DumpWriter::DumpWriter(const std::string& path, std::string_view backend)
    : file_(std::make_unique<DumpOutputFile>(path)), json_(std::make_unique<JsonWriter>(*file_)) {
  JsonWriter& out = *json_;
  out.begin_object();
  out.key("format_version");
  out.unsigned_integer(kFormatVersion);
  out.key("kestrin_version");
  out.string(kKestrinVersion);
  out.key("backend");
  out.string(backend);
  out.key("created_at");
  out.string(created_at_now());
  out.key("nodes");
  out.begin_array();
}

DumpWriter::~DumpWriter() = default;

void DumpWriter::node(NodeId id, const TextList& labels, const PropertyMap& properties) {
  checkpoint_.step();
  JsonWriter& out = *json_;
  out.begin_object();
  out.key("id");
  out.unsigned_integer(id);
  out.key("labels");
  out.begin_array();
  for (const Str& label : labels) out.string(label.view());
  out.end_array();
  out.key("properties");
  write_property_map(out, properties, kNodePropertiesLevel);
  out.end_object();
}

void DumpWriter::begin_edges() {
  json_->end_array();
  json_->key("edges");
  json_->begin_array();
}

void DumpWriter::edge(RelationshipId id, std::string_view rel_type, const PropertyMap& properties,
                      NodeId start_id, NodeId end_id) {
  checkpoint_.step();
  JsonWriter& out = *json_;
  out.begin_object();
  out.key("edge");
  out.begin_object();
  out.key("id");
  out.unsigned_integer(id);
  out.key("rel_type");
  out.string(rel_type);
  out.key("properties");
  write_property_map(out, properties, kEdgePropertiesLevel);
  out.end_object();
  out.key("start_id");
  out.unsigned_integer(start_id);
  out.key("end_id");
  out.unsigned_integer(end_id);
  out.end_object();
}

void DumpWriter::commit() {
  json_->end_array();
  json_->end_object();
  file_->commit();
}

GraphDump load_graph_dump(const std::string& path) {
  DumpReader reader(open_dump_for_reading(path));
  try {
    return reader.read();
  } catch (ReadFailure& failure) {
    throw Error::internal_error(std::string(kDeserializePrefix) + failure.message);
  }
}

}  // namespace kestrin::dump
