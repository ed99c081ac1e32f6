// Store changes: the one point through which a store reports every change of what it holds, and
// through which the structures it derives from its contents follow those changes.
//
// A store keeps, beside its records, structures derived from them: the algorithms' working graph,
// the scans' label members, property columns and tables of relationship ends, the per-type
// relationship counts, the nodes' counts by type, the equality lookups. Each is a subscriber of the
// store's `ChangePoint`, and every operation that changes the store (creation, deletion,
// restoration, labels, properties, whole property maps; on nodes and on relationships) reports what
// it changed there as one of the events below, once the change is made. A subscriber follows the
// kinds of change it depends on and ignores the rest; no store operation touches a derived
// structure itself. A new derived structure is one more subscriber; a new way of changing the store
// reports the events it amounts to.
//
// Events. Each kind of change is one event type, carrying the entity's id and what a subscriber
// needs to follow it without a look-up: the labels and properties of a node that comes or goes,
// the key and the value before and after a property write, both maps of a whole-map replacement,
// the type and the endpoints of a relationship. The references in an event are valid during the
// call only. Creation and restoration both report an entity added, a plain and a detaching
// deletion an entity removed (a detaching deletion reports its relationships' removals first). A
// call that changes nothing (adding a label the node carries, removing an absent key) reports
// nothing.
//
// Subscribers. The set is fixed per store type (`ChangePoint<Subscribers...>`), so reporting a
// change is a direct, inlinable call of each subscriber that follows that kind, and nothing at all
// for a kind that none follows: a store where nobody listens pays nothing. A subscriber follows
// kind E with a member `void on(const E&) noexcept`. It cannot fail there: a subscriber that cannot
// follow a change (out of memory) forgets what it derived and derives it again when next asked.
// One whose state cannot be derived again makes its room before the change instead, in
// `void prepare(const E&)`, which the stores call before they change anything for the additions
// (NodeAdded, RelationshipAdded, LabelAdded): it may throw, and then the store changes nothing.
// `prepare` only makes room; what a subscriber answers changes in `on`. The next event a store
// reports after a prepare is the change prepared, unless that change failed.
//
// Calls. The query entry tells the store when a call over it ends, and whether it ran to its end
// (`end_call`): a subscriber that caches what calls ask for settles it then, with a member
// `void end_call(bool completed) noexcept` (column_cache.hpp). No change is reported by that.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "kestrin/graph/records.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

namespace changes {

// A node created or restored (under its old id), with its labels and properties.
struct NodeAdded {
  NodeId id;
  const TextList& labels;
  const ValueMap& properties;
};

// A node deleted, with the labels and properties it had.
struct NodeRemoved {
  NodeId id;
  const TextList& labels;
  const ValueMap& properties;
};

// A label the node did not carry added (or restored); `properties` are the node's.
struct LabelAdded {
  NodeId id;
  std::string_view label;
  const ValueMap& properties;
};

// A label the node carried removed; `properties` are the node's.
struct LabelRemoved {
  NodeId id;
  std::string_view label;
  const ValueMap& properties;
};

// The entity whose property map a property event is about: a node with its labels, or a
// relationship with its type.
struct NodeOwner {
  NodeId id;
  const TextList& labels;
};
struct RelationshipOwner {
  RelationshipId id;
  std::string_view type;
};

// Property `key` written: `previous` is the value it replaced, null when the key was new; `value`
// is the stored value.
template <typename Owner>
struct PropertySet {
  Owner owner;
  std::string_view key;
  const Value* previous;
  const Value& value;
};

// Property `key` removed; `previous` is the removed value.
template <typename Owner>
struct PropertyRemoved {
  Owner owner;
  std::string_view key;
  const Value& previous;
};

// The whole property map replaced: `previous` by `properties`.
template <typename Owner>
struct PropertiesReplaced {
  Owner owner;
  const ValueMap& previous;
  const ValueMap& properties;
};

using NodePropertySet = PropertySet<NodeOwner>;
using NodePropertyRemoved = PropertyRemoved<NodeOwner>;
using NodePropertiesReplaced = PropertiesReplaced<NodeOwner>;
using RelationshipPropertySet = PropertySet<RelationshipOwner>;
using RelationshipPropertyRemoved = PropertyRemoved<RelationshipOwner>;
using RelationshipPropertiesReplaced = PropertiesReplaced<RelationshipOwner>;

// A relationship created or restored (under its old id), from `start` to `end`.
struct RelationshipAdded {
  RelationshipId id;
  std::string_view type;
  NodeId start;
  NodeId end;
  const ValueMap& properties;
};

// A relationship deleted, with the properties it had.
struct RelationshipRemoved {
  RelationshipId id;
  std::string_view type;
  NodeId start;
  NodeId end;
  const ValueMap& properties;
};

}  // namespace changes

// The number of changes a store has reported: what a reader that keeps an answer across rows of
// one statement compares to tell whether the store changed since (match/semi_join.hpp).
class ChangeCount {
 public:
  std::uint64_t count() const noexcept { return count_; }

  template <typename Event>
  void on(const Event&) noexcept {
    ++count_;
  }

 private:
  std::uint64_t count_ = 0;
};

// The change point of a store with the given subscribers (distinct types, each default
// constructible), which it owns.
template <typename... Subscribers>
class ChangePoint {
 public:
  // Before a change that adds something (see the file comment); may throw.
  template <typename Event>
  void prepare(const Event& event) {
    (prepare_one(std::get<Subscribers>(subscribers_), event), ...);
  }

  // Once the change is made.
  template <typename Event>
  void report(const Event& event) noexcept {
    (report_one(std::get<Subscribers>(subscribers_), event), ...);
  }

  // At the end of a query call (see the file comment).
  void end_call(bool completed) noexcept {
    (end_call_one(std::get<Subscribers>(subscribers_), completed), ...);
  }

  template <typename Subscriber>
  Subscriber& get() noexcept {
    return std::get<Subscriber>(subscribers_);
  }
  template <typename Subscriber>
  const Subscriber& get() const noexcept {
    return std::get<Subscriber>(subscribers_);
  }

 private:
  template <typename Subscriber, typename Event>
  static void prepare_one(Subscriber& subscriber, const Event& event) {
    if constexpr (requires { subscriber.prepare(event); }) subscriber.prepare(event);
  }
  template <typename Subscriber, typename Event>
  static void report_one(Subscriber& subscriber, const Event& event) noexcept {
    if constexpr (requires { subscriber.on(event); }) {
      static_assert(noexcept(subscriber.on(event)), "following a change cannot fail");
      subscriber.on(event);
    }
  }

  template <typename Subscriber>
  static void end_call_one(Subscriber& subscriber, bool completed) noexcept {
    if constexpr (requires { subscriber.end_call(completed); }) {
      static_assert(noexcept(subscriber.end_call(completed)), "settling a call cannot fail");
      subscriber.end_call(completed);
    }
  }

  std::tuple<Subscribers...> subscribers_;
};

}  // namespace kestrin
