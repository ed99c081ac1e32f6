// Batch programs: expressions over the property columns of a label's nodes, evaluated a batch of
// nodes at a time.
//
// A label scan that binds its node by id only (exec/plan.hpp, `MatchPlan::binds_node_id`) hands
// its projection runs of node ids. Where the MATCH's WHERE and what the projection computes per
// row are made only of constants, the node's stored properties, arithmetic (+ - * / %),
// comparisons, AND, OR, NOT, unary minus, IS [NOT] NULL and pattern predicates answered from the
// node's id (tests whether it can take one free step, `(n)-[:T]->()`: match/pattern.hpp,
// one_free_step_from_bound; and tests answered by an anchor first, `(n)-[:T]->(:L {k: $v})`:
// match/semi_join.hpp), and, over the rows of a Pattern search, label tests of nodes bound by id
// (from a bit per node and label), each of those expressions is compiled once per
// statement into a `BatchProgram`, which computes it for a whole batch in one tight loop per
// operator instead of one dispatch per row and operator.
//
// A program computes scalar values (`Lane`: null, Boolean, Integer, Float), and only where the
// result is plain: the rows' values are exactly the row evaluator's. The element functions of an
// element bound by id (`Op::StoredElementFunction`: labels, keys, type, startNode, endNode) give
// values of other kinds, which a lane holds by reference (`Lane::held`): read off the store by the
// scan's `ElementReads`, a list of labels or keys and a type text shared by every row that has the
// same, so that no row builds one of its own; nothing in a program but a null test reads them.
// Anything else it meets (a property of another kind, an operation that would fail or take a rule
// it does not apply, such as an Integer overflow, a type error or the truth of a number) makes the
// whole batch's evaluation report failure; nothing has been applied then, and the caller runs that
// batch through the row evaluator, which gives the same values and raises the same error for the
// same row.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/expr.hpp"
#include "kestrin/eval/functions/entity_lists.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/node_columns.hpp"
#include "kestrin/graph/relationship_columns.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::exec {

// Node ids handed to a batch program at most at once.
inline constexpr std::size_t kBatchSize = 512;

// One computed value: a scalar of kind Null, Boolean, Integer or Float, or a value of another
// kind held by reference (`held`), which whoever computed it keeps until the next batch.
struct Lane {
  ValueKind kind = ValueKind::Null;
  union {
    std::int64_t integer = 0;
    double floating;
    bool boolean;
    const Value* held;
  };

  Value to_value() const noexcept {
    switch (kind) {
      case ValueKind::Null: return Value();
      case ValueKind::Boolean: return Value::boolean(boolean);
      case ValueKind::Integer: return Value::integer(integer);
      case ValueKind::Float: return Value::floating(floating);
      default: return *held;
    }
  }
};

// The value columns a program reads, by column number (`BatchProgram::compile`'s `keys`): the
// store's values by node id of each key over the scanned label.
using ColumnSet = std::span<const std::vector<Value>* const>;

// A property a program reads by id (`Op::StoredNodeProperty`): `key` of the node whose id `slot`
// holds, from the column of `key` over `label`, which holds it for every node a row binds there.
struct ColumnRead {
  eval::SlotIndex slot = 0;
  std::optional<Str> label;  // none: the column over every node
  Str key;
};

// The patterns of the pattern predicates from the scanned node that the programs of one scan
// answer by the node's id, by predicate number (see exec/planner.cpp, start_read_by_id).
using StartPredicates = std::vector<std::shared_ptr<const match::CompiledPattern>>;

// The answers to a scan's start predicates (StartPredicates) under the scan's frame.
class StartPredicateAnswers {
 public:
  // Sets out[r] to a Boolean lane: whether predicate `predicate` holds for node ids[r]. Throws
  // Interrupted.
  virtual void answer(std::size_t predicate, std::span<const NodeId> ids, Lane* out) const = 0;

 protected:
  ~StartPredicateAnswers() = default;
};

// The element functions other than id() of the elements a scan's rows bind by id
// (`Op::StoredElementFunction`), read off the store.
class ElementReads {
 public:
  // Sets out[r] to `function` of the element ids[r] (a relationship for type, keys of a
  // relationship, startNode and endNode, else a node), its value put in held[r]; false, with
  // nothing valid, where an element does not exist (the row evaluator then raises its error).
  // Throws Interrupted or std::bad_alloc.
  virtual bool read(eval::ElementFunction function, std::span<const std::uint64_t> ids, Lane* out,
                    Value* held) const = 0;
  // The same where only whether each value is null is read: out[r] is null where it is, else an
  // Integer, and no value is made.
  virtual bool read_presence(eval::ElementFunction function, std::span<const std::uint64_t> ids,
                             Lane* out) const = 0;

  virtual ~ElementReads() = default;
};

// The labels a scan's programs test (ScanBatches::labels), by label number: per label, a bit per
// node id (`bits[id / 64] >> (id % 64) & 1`), set for the nodes carrying it, none past the last.
using LabelBits = std::span<const std::vector<std::uint64_t>* const>;

// The rows of a batch (at most kBatchSize): per column, the ids of the nodes whose values its rows
// read (`column_ids[c][0 .. count)`); the property maps of the relationship each binds, where the
// program reads one; and for the start predicates, the scanned nodes' ids and their answers.
struct BatchRows {
  std::size_t count = 0;
  std::span<const NodeId* const> column_ids;
  ColumnSet columns;
  const ValueMap* const* relationship_properties = nullptr;
  const NodeId* scanned_ids = nullptr;
  const StartPredicateAnswers* answers = nullptr;
  // The ids of those relationships and the store's columns of some of their properties, read
  // instead of the maps for the keys they hold.
  const RelationshipId* relationship_ids = nullptr;
  std::span<const RelationshipColumns::Column* const> relationship_columns;
  // Per slot whose id a program reads (`Op::Slot` of a node bound by id, a grouping key, a label
  // test), the ids the rows bind there.
  std::span<const NodeId* const> slot_ids;
  // The labels the programs test (`Op::StoredNodeLabels`).
  LabelBits label_bits = {};
  // The element functions the programs compute (none: the rows that need one are left to the
  // row evaluator).
  const ElementReads* elements = nullptr;
};

class BatchProgram {
 public:
  // The program of `e`, whose node reads are `Op::StoredNodeProperty` of `node_slot` with one of
  // `keys` (column number = position in `keys`), `Op::Slot` of `node_slot` (the node's id), its
  // element functions (`Op::StoredElementFunction`) and, given `start_predicates`, pattern
  // predicates from the node by id (kStartById; appended to `start_predicates`, predicate number =
  // position there); none when `e` holds anything a program does not compute. An element function
  // other than id() is computed only where nothing but a null test reads it.
  static std::optional<BatchProgram> compile(const eval::Expr& e, eval::SlotIndex node_slot,
                                             std::span<const Str> keys,
                                             StartPredicates* start_predicates = nullptr);
  // The same for rows binding several nodes and no start predicates: the column number of a read is
  // its position in `reads`. The rows may bind a relationship by id in `relationship_slot`, whose
  // properties (`Op::StoredRelationshipProperty`) are read from the rows' relationship columns or
  // maps (BatchRows). `Op::Slot` of one of `id_slots` reads the id bound there (BatchRows'
  // `slot_ids`, by position in `id_slots`); given `labels`, so does a label test
  // (`Op::StoredNodeLabels`) of one of them, whose labels it appends to `labels` where missing
  // (label number = position there: BatchRows' `label_bits`), and so do their element functions;
  // the relationship's are read by its id.
  static std::optional<BatchProgram> compile(
      const eval::Expr& e, std::span<const ColumnRead> reads,
      std::optional<eval::SlotIndex> relationship_slot = std::nullopt,
      std::span<const eval::SlotIndex> id_slots = {}, std::vector<Str>* labels = nullptr);

  // For a program whose values are read only for whether they are null (the argument of a count
  // without DISTINCT): an element function at its root gives its null or an Integer
  // (ElementReads::read_presence) rather than its value.
  void read_presence_only();

  // Appends to `keys` the keys of the relationship properties it reads that `keys` lacks.
  void add_relationship_keys(std::vector<Str>& keys) const;

  // The lanes a run needs as scratch.
  std::size_t scratch_size() const noexcept { return nodes_.size() * kBatchSize; }
  // Whether it computes element functions, whose values a run keeps in `held` scratch of as many
  // values as its lanes.
  bool holds_values() const noexcept { return holds_values_; }

  // The values for the nodes `ids` (at most kBatchSize), in `scratch` (of `scratch_size()`
  // lanes), the start predicates answered by `answers` (required when it has any), the element
  // functions read by `elements` into `held` (where the program holds values; without them, the
  // batch is left to the row evaluator); nullptr when a row needs the row evaluator (see the file
  // comment).
  const Lane* run(std::span<const NodeId> ids, ColumnSet columns, Lane* scratch,
                  const StartPredicateAnswers* answers = nullptr,
                  const ElementReads* elements = nullptr, Value* held = nullptr) const;
  // The same for the rows `rows`.
  const Lane* run(const BatchRows& rows, Lane* scratch, Value* held = nullptr) const;

 private:
  enum class Step : std::uint8_t {
    Constant,
    Column,
    RelationshipProperty,
    Arithmetic,
    DivideByConstant,  // Integer `/` or `%` by a constant Integer other than 0 and -1
    Comparison,
    And,
    Or,
    Not,
    Negate,
    IsNull,
    IsNotNull,
    StartPredicate,
    SlotId,
    LabelTest,  // whether the node whose id slot `column` reads carries label number `label`
    // `function` of the node whose id slot `column` reads, or of the relationship bound by id
    ElementFunction,
  };
  struct Node {
    Step step = Step::Constant;
    BinaryOperator op = BinaryOperator::Add;
    std::uint32_t column = 0;  // Column; StartPredicate: the predicate number; SlotId: the slot
    std::uint32_t label = 0;   // LabelTest
    eval::ElementFunction function = eval::ElementFunction::Id;  // ElementFunction
    bool presence = false;   // ElementFunction: read_presence_only
    Str key;                 // RelationshipProperty
    Lane constant;           // Constant, DivideByConstant (the divisor)
    std::uint32_t left = 0;  // operand nodes
    std::uint32_t right = 0;
  };

  // Appends the nodes of `e`, its root last; false when it has no program. Recursion follows the
  // expression's depth, which the syntax tree bounds.
  // What a program may read: its columns, the relationship bound by id, and the start predicates
  // of the scanned node.
  struct Reads {
    std::span<const ColumnRead> columns;
    std::optional<eval::SlotIndex> relationship_slot;
    std::span<const eval::SlotIndex> id_slots;
    eval::SlotIndex node_slot = 0;
    StartPredicates* start_predicates = nullptr;
    std::vector<Str>* labels = nullptr;
  };
  static bool add(const eval::Expr& e, const Reads& reads, std::vector<Node>& nodes);

  // Operands before the node that reads them, the root last. Node i computes into
  // scratch[i * kBatchSize ...], and keeps the values it holds in held[i * kBatchSize ...].
  std::vector<Node> nodes_;
  bool holds_values_ = false;
};

// The programs of a label scan's WHERE and of what the projection its rows stream into computes
// per row: its grouping key and aggregate arguments, or its sort keys (the top rows' selection,
// which computes its items only for the rows it takes).
struct ScanBatches {
  StartPredicates start_predicates;  // tested by any of the programs
  // A Pattern search's: the labels its programs test (BatchRows::label_bits), once each.
  std::vector<Str> labels;
  // A relationship scan's: the keys of the relationship properties its programs read, once each.
  std::vector<Str> relationship_keys;
  // The slots whose bound ids its programs may read (BatchRows::slot_ids): a grouping's node keys.
  std::vector<eval::SlotIndex> id_slots;
  std::optional<BatchProgram> where;
  // A RelationshipScan's: the WHERE's leading conjuncts (those evaluated before any other) that
  // each read one end node alone, by its id: each computed once per node that end may be
  // (`side` 0: the pattern's start, 1: its end) rather than once per row; and the WHERE's program
  // for the rows whose ends they hold for (none: they are the whole WHERE).
  struct EndFilter {
    std::size_t side = 0;
    BatchProgram program;  // over the scan's column reads, the end's id as its one id slot
  };
  std::vector<EndFilter> end_filters;
  std::optional<BatchProgram> where_past_ends;
  // A Pattern search's whose chain expands a batch at a time from its start nodes, where the WHERE
  // has no program: its leading conjuncts that each read one node of the chain alone and give the
  // same value each time, computed by the row evaluator once per node rather than per row; `where`
  // is then the program of the rest of the WHERE (none: they are the whole WHERE). Those that lead
  // the WHERE reading the start node (and the input row) are its start filters, computed for each
  // start node before its steps are taken, in order up to the first that is false; the others
  // its node filters, computed for each row found, in order up to the first that is false, from
  // the value each node gave them first. A start or a row they are false for gives no row; so does
  // one they are null for where `null_drops` (nothing after them can fail), else the search leaves
  // its batches, as it does for a value neither a Boolean nor null, or an error.
  struct NodeFilter {
    std::size_t place = 0;  // of the node in the chain
    eval::SlotIndex slot = 0;
    eval::Expr condition;
  };
  std::vector<eval::Expr> start_filters;
  std::vector<NodeFilter> node_filters;
  bool null_drops = false;
  std::vector<BatchProgram> group_keys;                // aggregating: per grouping item
  std::vector<std::optional<BatchProgram>> arguments;  // per aggregate call; none without one
  std::vector<BatchProgram> sort_keys;                 // not aggregating

  // Whether any of the programs holds values (BatchProgram::holds_values).
  bool hold_values() const noexcept {
    const auto holds = [](const std::optional<BatchProgram>& p) { return p && p->holds_values(); };
    return holds(where) || holds(where_past_ends) ||
           std::any_of(arguments.begin(), arguments.end(), holds) ||
           std::any_of(group_keys.begin(), group_keys.end(),
                       [](const BatchProgram& p) { return p.holds_values(); }) ||
           std::any_of(sort_keys.begin(), sort_keys.end(),
                       [](const BatchProgram& p) { return p.holds_values(); });
  }
};

// The programs of the one-node parts of a part product (match::PartProduct::Part::one_node),
// by part: none, or the programs of its conjuncts in the order of the part's `owned`, over the
// columns of `keys` of its node's first label (every node, without one).
struct ProductBatches {
  struct Part {
    std::optional<Str> label;
    std::vector<Str> keys;
    std::vector<BatchProgram> conjuncts;
  };
  std::vector<std::optional<Part>> parts;
};

// One scan's run of its `ScanBatches`: the scratch of the programs and what they computed for the
// last batch.
class ScanBatchRun {
 public:
  explicit ScanBatchRun(const ScanBatches& batches);

  // Computes the batch `ids` (at most kBatchSize): the WHERE, then everything else for the rows
  // it keeps, the start predicates answered by `answers`. False when a row needs the row evaluator;
  // nothing computed is valid then.
  bool compute(std::span<const NodeId> ids, ColumnSet columns,
               const StartPredicateAnswers* answers = nullptr,
               const ElementReads* elements = nullptr);

  // The same for `rows` (at most kBatchSize), rows that bind several elements by id: the WHERE,
  // then everything else for the rows it keeps, which `source_row` tells.
  // REQUIRES: `rows` reads relationship properties from columns alone (no maps).
  bool compute(const BatchRows& rows);

  // The rows the WHERE kept, in scan order, and their computed values by row.
  std::size_t count() const noexcept { return count_; }
  NodeId id(std::size_t row) const noexcept { return rows_[row]; }
  // Of a batch of BatchRows: the row of the batch that kept row `row` is.
  std::size_t source_row(std::size_t row) const noexcept {
    return all_kept_ ? row : selected_[row];
  }
  std::span<const Lane* const> group_keys() const noexcept { return group_keys_; }
  std::span<const Lane* const> arguments() const noexcept { return arguments_; }
  std::span<const Lane* const> sort_keys() const noexcept { return sort_keys_; }

 private:
  // The ids of the selected rows of each of `all` (lists of a batch's ids), gathered into `ids`,
  // kBatchSize per list, and their starts in `lists`.
  std::span<const NodeId* const> gather_kept(std::span<const NodeId* const> all,
                                             std::vector<NodeId>& ids,
                                             std::vector<const NodeId*>& lists) const;

  // Runs `program` over the kept rows into its part of the scratch; false as `compute`.
  bool run(const BatchProgram& program, ColumnSet columns, const StartPredicateAnswers* answers,
           const ElementReads* elements, std::size_t& scratch_at, const Lane*& out);
  // The part of `held_` of the scratch from `scratch_at` on; null where nothing holds values.
  Value* held_at(std::size_t scratch_at) noexcept {
    return held_.empty() ? nullptr : held_.data() + scratch_at;
  }

  const ScanBatches& batches_;
  std::vector<Lane> scratch_;
  std::vector<Value> held_;       // beside scratch_, where a program holds values
  std::vector<NodeId> kept_;      // the rows a WHERE keeps
  std::span<const NodeId> rows_;  // the batch's rows: its ids, or those kept
  std::size_t count_ = 0;         // the rows kept
  // Of a batch of BatchRows: the kept rows (none kept out: all of them), and their ids gathered,
  // kBatchSize per column and per slot.
  bool all_kept_ = true;
  std::vector<std::size_t> selected_;
  std::vector<NodeId> kept_column_ids_;
  std::vector<const NodeId*> kept_columns_;
  std::vector<NodeId> kept_slot_ids_;
  std::vector<const NodeId*> kept_slots_;
  std::vector<RelationshipId> kept_relationships_;
  std::vector<const Lane*> group_keys_;
  std::vector<const Lane*> arguments_;
  std::vector<const Lane*> sort_keys_;
};

// The bits of each of `labels` (LabelBits) over the nodes of `store` as it is now: a walk of
// each label's members. Throws Interrupted or std::bad_alloc.
template <GraphBackend Store>
std::vector<std::vector<std::uint64_t>> label_bits(const Store& store,
                                                   std::span<const Str> labels) {
  std::vector<std::vector<std::uint64_t>> bits(labels.size());
  InterruptCheckpoint checkpoint;
  for (std::size_t l = 0; l < labels.size(); ++l) {
    for (const auto& node : store.nodes_with_label(labels[l].view())) {
      checkpoint.step();
      const NodeId id = node.id();
      if (id / 64 >= bits[l].size()) bits[l].resize(id / 64 + 1);
      bits[l][id / 64] |= std::uint64_t{1} << (id % 64);
    }
  }
  return bits;
}

// The lists of texts that labels() and keys() answer, and the type texts, one value for each
// distinct list or text met so far (a few): rows whose elements have the same labels, keys or type
// share it rather than each making its own. Texts are compared by identity first (the store
// keeps one copy of each name), then by their text.
class SharedTexts {
 public:
  // The list value of the `count` texts `text_at(i)`, made by `make()` where none of the lists
  // kept is equal.
  template <typename TextAt, typename Make>
  const Value& list(std::size_t count, TextAt&& text_at, Make&& make) {
    const auto same = [&](const Entry& entry) {
      if (entry.texts.size() != count) return false;
      for (std::size_t i = 0; i < count; ++i) {
        if (!same_text(entry.texts[i], text_at(i))) return false;
      }
      return true;
    };
    if (last_ < entries_.size() && same(entries_[last_])) return entries_[last_].value;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      if (e != last_ && same(entries_[e])) {
        last_ = e;
        return entries_[e].value;
      }
    }
    if (entries_.size() == kMostEntries) {
      made_ = make();
      return made_;
    }
    Entry entry;
    entry.texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) entry.texts.push_back(text_at(i));
    entry.value = make();
    entries_.push_back(std::move(entry));
    last_ = entries_.size() - 1;
    return entries_.back().value;
  }
  // The String value of `text`.
  const Value& text(const Str& text) {
    return list(
        1, [&](std::size_t) -> const Str& { return text; }, [&] { return Value::string(text); });
  }

 private:
  static constexpr std::size_t kMostEntries = 16;
  struct Entry {
    std::vector<Str> texts;
    Value value;
  };
  static bool same_text(const Str& a, const Str& b) noexcept {
    return a.payload().get() == b.payload().get() || a.view() == b.view();
  }

  std::vector<Entry> entries_;
  std::size_t last_ = 0;
  Value made_;  // the last value made past kMostEntries
};

// The element functions of `store`'s elements, read off its records: labels and keys of nodes,
// type and keys of relationships, each the value the row evaluator gives
// (eval::Evaluator::stored_element_function), shared between rows where they are alike
// (SharedTexts); startNode and endNode a node value each.
template <GraphBackend Store>
class StoreElementReads final : public ElementReads {
 public:
  explicit StoreElementReads(const Store& store) : store_(store) {}

  bool read(eval::ElementFunction function, std::span<const std::uint64_t> ids, Lane* out,
            Value* held) const override {
    std::uint64_t items = 0;
    for (std::size_t r = 0; r < ids.size(); ++r) {
      switch (function) {
        case eval::ElementFunction::NodeLabels:
        case eval::ElementFunction::NodeKeys: {
          const auto node = store_.get_node(ids[r]);
          if (!node) return false;
          if (function == eval::ElementFunction::NodeLabels) {
            const TextList& labels = (*node).labels();
            items += labels.size();
            held[r] = labels_.list(
                labels.size(), [&](std::size_t i) -> const Str& { return labels[i]; },
                [&] { return labels_list(labels); });
          } else {
            held[r] = keys_of((*node).properties(), items);
          }
          break;
        }
        case eval::ElementFunction::Type:
        case eval::ElementFunction::RelationshipKeys: {
          const auto relationship = store_.get_relationship(ids[r]);
          if (!relationship) return false;
          held[r] = function == eval::ElementFunction::Type
                        ? types_.text((*relationship).rel_type())
                        : keys_of((*relationship).properties(), items);
          break;
        }
        case eval::ElementFunction::StartNode:
        case eval::ElementFunction::EndNode: {
          const std::optional<Endpoints> ends = store_.relationship_endpoints(ids[r]);
          if (!ends) return false;
          const auto node =
              store_.get_node(function == eval::ElementFunction::StartNode ? ends->start_node_id
                                                                           : ends->end_node_id);
          held[r] = node ? Value::node(node_value_from_stored(*node)) : Value();
          break;
        }
        default: return false;
      }
      out[r].kind = held[r].kind();
      out[r].held = &held[r];
    }
    // The lists' items, as the row evaluator charges them.
    charge_work(items);
    return true;
  }

  bool read_presence(eval::ElementFunction function, std::span<const std::uint64_t> ids,
                     Lane* out) const override {
    for (std::size_t r = 0; r < ids.size(); ++r) {
      switch (function) {
        case eval::ElementFunction::NodeLabels:
        case eval::ElementFunction::NodeKeys:
          if (!store_.get_node(ids[r])) return false;
          break;
        case eval::ElementFunction::Type:
        case eval::ElementFunction::RelationshipKeys:
          if (!store_.get_relationship(ids[r])) return false;
          break;
        case eval::ElementFunction::StartNode:
        case eval::ElementFunction::EndNode:
          // The ends of a stored relationship are stored nodes: a node with relationships is
          // never deleted.
          if (!store_.relationship_endpoints(ids[r])) return false;
          break;
        default: return false;
      }
      out[r].kind = ValueKind::Integer;
      out[r].integer = static_cast<std::int64_t>(ids[r]);
    }
    return true;
  }

 private:
  // keys() of an element whose properties are `properties` (entity_keys_list), counting its keys
  // into `items`.
  const Value& keys_of(const ValueMap& properties, std::uint64_t& items) const {
    items += properties.size();
    // The keys that hold a value, in the map's order.
    std::size_t count = 0;
    std::array<const Str*, kKeysCompared> keys;
    for (const MapEntry& entry : properties) {
      if (entry.value.is_null()) continue;
      if (count == keys.size()) return made_keys_ = entity_keys_list(properties);
      keys[count++] = &entry.key;
    }
    return keys_.list(
        count, [&](std::size_t i) -> const Str& { return *keys[i]; },
        [&] { return entity_keys_list(properties); });
  }

  // Elements with more keys than this make their lists each.
  static constexpr std::size_t kKeysCompared = 32;

  const Store& store_;
  mutable SharedTexts labels_;
  mutable SharedTexts keys_;
  mutable SharedTexts types_;
  mutable Value made_keys_;
};

}  // namespace kestrin::exec
