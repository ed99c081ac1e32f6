// Compiled graph patterns: what the matcher (match/matcher.hpp) walks.
//
// A pattern is compiled once per statement against the scope of the clause or expression that
// holds it. Every node and relationship element gets a frame slot: a named element the slot of its
// variable, an anonymous one a private slot (the matcher reads it back to assemble paths and to
// expand from it). An element whose variable is already bound where the element is reached (by
// an earlier clause, or by an earlier element or part of the same pattern) is a *bound* element:
// the matcher checks the value in its slot instead of binding it. A bound node or relationship slot
// that holds anything but a node or relationship (null from OPTIONAL MATCH, say) matches nothing.
//
// Property maps compile to (key, expression) entries, compared with the stored property by
// two-valued structural equality (`Value::equals`, null equal to a missing property). A map given
// as a parameter becomes constant entries; a missing parameter or one that is not a map becomes an
// entry that fails, when the check first runs, with VariableNotFound or WrongType.
//
// A relationship written with a length (`[*]`, `[r:T*2..5]`) is a variable-length step whose
// bounds count relationships: an absent lower bound is 1 (0 when written as `*0..` or `*0`), an
// absent upper bound is unbounded. A shortestPath or allShortestPaths part is one chain of exactly
// one relationship, whose bounds are those of the relationship as written: compiling refuses any
// other with PathError ("shortestPath requires at least one relationship" for a lone node,
// "shortestPath requires exactly one relationship" for more), whatever the data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/ast/ast.hpp"
#include "kestrin/common/boxed.hpp"
#include "kestrin/eval/compile.hpp"
#include "kestrin/eval/expr.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/lookup_values.hpp"

namespace kestrin::match {

using eval::SlotIndex;

using PropertyEntries = std::vector<std::pair<Str, eval::Expr>>;

struct CompiledPattern;
class RowEstimates;

// How the matcher finds the candidates of a node element it binds (not `bound`). Compiling gives
// every element the plain walk: its first label's members, or every node without a label. The
// planning step (exec/planner.hpp) chooses for the start node of each part of a MATCH or MERGE, and
// for the end node of a shortest-path part (whose candidates are found as a start's are),
// compiling a pattern predicate or comprehension chooses for its own (choose_start_access both),
// and the matcher and the node scan (match/node_scan.hpp) find the candidates as chosen. Every
// candidate still passes the element's checks in full; an access only leaves out nodes that could
// not pass them, in an order that is the plain walk's.
enum class NodeAccess : std::uint8_t {
  AllNodes,   // every stored node, in the store's node order
  LabelWalk,  // the nodes carrying the first label, in the store's label order
  // The first label's members and property columns as the store keeps them
  // (graph/node_columns.hpp), for a scan of one free node: the members filtered by the column of
  // the first property entry, a constant; or, with no property entry, all of them handed over by
  // id. A label walk while the store keeps none.
  ColumnFilter,
  // The nodes carrying the first label (every node, without a label) whose property `lookup.key`
  // equals the value of `lookup.value` (or, with `lookup.each_element`, one of its elements),
  // from the store's equality lookup (graph/property_lookup.hpp), in the order of the walk it
  // replaces; or, by the other kinds of LookupKey, equals one of several values or lies in a
  // range. The values are computed once per search of the node's part, before any candidate; when
  // that fails (out of memory included), or the store does not serve a value, the label (or every
  // node) is walked (an empty one without computing them).
  PropertyLookup,
  // The nodes whose ids `pin` gives, in the plain walk's order, each once; the plain walk when
  // the seek may not be used for a row (see pinned_ids in match/id_seek.hpp).
  ById,
};

// The ids a value names as an entity's id is compared with it (see match/id_seek.hpp).
struct NamedIds {
  std::vector<std::uint64_t> ids;  // ascending, each once
  std::size_t items = 0;           // the elements of a list (none for one value or a null)
  bool null_named = false;         // the value is null, or the list holds a null
};

// Whether `id(x) = value`, or with `in_list`, `id(x) IN value`, compares without an error: with
// `in_list`, `value` is a list, a string or null.
inline bool id_comparable(bool in_list, const Value& value) {
  return !in_list || value.is_null() || value.is(ValueKind::List) || value.is(ValueKind::String);
}

// The ids `value` names for `id(x) = value`, or with `in_list`, `id(x) IN value`; nothing when the
// comparison would reject `value` (with `in_list`: neither a list, nor a string, nor null).
std::optional<NamedIds> named_ids(const Value& value, bool in_list);

// An expression giving ids the WHERE compares an element's id with: `id(x) = value`, or with
// `in_list`, `id(x) IN value`. A constant's ids (a parameter is one) are named once, by the first
// search that uses them, and kept for the rest of the query (`constant_ids`), rather than for each
// search: being the same whatever the store holds, they stay right across writes. A search that
// walks instead names none.
struct IdValue {
  eval::Expr value;
  bool in_list = false;

  IdValue(eval::Expr value_, bool in_list_) : value(std::move(value_)), in_list(in_list_) {}

  // The ids the constant names; none when the comparison rejects it. May throw std::bad_alloc.
  // REQUIRES: value.is_constant().
  const std::optional<NamedIds>& constant_ids() const {
    if (!named_) {
      constant_ids_ = named_ids(value.value, in_list);
      named_ = true;
    }
    return constant_ids_;
  }

 private:
  mutable std::optional<NamedIds> constant_ids_;
  mutable bool named_ = false;
};

// The ids a clause's WHERE pins an element to (see choose_start_access). `ids.value` and each of
// `guards` give the same value, or fail alike, every time they are computed during one search of
// the element's part. The guards are the values of the WHERE's other conjuncts of the same shape,
// which the scan computes for the rows the seek leaves out: the seek is used only when each is
// computed without an error. Where the pin is null rather than false for the ids it leaves out (a
// null value, or a null in the list), the scan goes on to the conjuncts after it: the seek is used
// then only when they cannot fail (`null_skippable`).
struct IdPin {
  IdValue ids;
  std::vector<IdValue> guards;
  bool null_skippable = false;
  std::size_t conjunct = 0;  // the pinning conjunct's place among the WHERE's conjuncts
};

// The property a start node is looked up by: its key, and the expression of the value, which gives
// the same value however often it is computed against the same frame (see choose_start_access).
// With `each_element` (a conjunct `n.k IN list` of the WHERE), the value is a list and the nodes
// holding any of its elements are found, each once: none for a null list or a null element,
// which equal nothing; the label is walked for a value that is no list or an element not served.
//
// `alternatives` are other (key, value) pairs of the same kind the node may be found by: of the
// pair and its alternatives, the one whose value the fewest nodes may hold serves. With
// `from_where` the pairs are the WHERE's `n.k = v`, which a null v makes null for every node (no
// node is found then), where a property entry's null equals a missing property (the label is
// walked). `guards` are the values of the WHERE's other conjuncts that could fail but read only
// what is bound before the node's part, so each gives one value, or one error, for every node: the
// lookup is used only when each is computed without an error. `held_keys` are the keys of the
// node's properties that a conjunct reads as texts (`n.name =~ 'a.*'`, `toUpper(n.name)`) or as
// numbers (`n.k + 1`), see HeldProof, which fails for a value of another kind: the lookup is used
// only when every node of the label holds only values of that kind under each key.
//
// Two more kinds of lookup, by the WHERE, have `value` unused (and no alternatives):
//   - with `any_of` (a conjunct `n.k = a OR n.k IN b OR ...`), the nodes holding a value equal to
//     any alternative's, or to any element of an alternative's list, each once: as the IN of all
//     those values, a null list finding nothing and a value that is no list walking the label;
//   - with `bounds` (conjuncts `n.k < v`, `n.k >= v`, `v > n.k`, ... or `n.k STARTS WITH v`), the
//     nodes whose value every bound passes, from the store's ordered lookup: a lower and an upper
//     bound, one of them, or a prefix alone.
//   - with `later_node` (a conjunct `n.k = f(m)`, m the one free node of a later comma part that
//     shares nothing with this one, f reading nothing else of the parts), the nodes holding a
//     value equal to one of those f gives for m's candidates, each once: `later_node` is m's
//     element with the access the WHERE allows it apart from this part, its candidates checked by
//     its labels and property entries. A node left out makes the conjunct false or null with
//     every m that can be in a row. Where m's candidates are a walk of more nodes than those
//     searched here, give more values than that, or f fails for one, the label is walked.
//   - with `computed` (a conjunct `v = g(n)` or `g(n) = v`, g reading nothing but n and no
//     property of it alone, v a lookup value), the nodes for which g gives a value equal to v's:
//     g is computed once for every node searched, and the nodes kept by the hashes of its values
//     (ComputedValues) for as long as the store does not change. Where g fails for a node, or
//     gives a value the lookup does not serve, the label is walked.
//   - with `either` (a conjunct that is an OR, `n.id = $v OR n.name = $w`, `(n.id = $v AND n.g = 7)
//     OR n.k IN $l`, on any keys), the nodes any of its branches' lookups finds, each once, in the
//     walk's order: each branch is an AND whose conjuncts give the branch a lookup of any kind, its
//     other conjuncts guarded as above (their guards and held keys the branch's own), or a label
//     test `n:L` alone, whose branch finds the members of L (`member_label`). A branch not
//     served walks the label.
// Their guards and held keys are as above.
struct LookupAlternative {
  eval::Expr value;
  bool each_element = false;
};

struct LookupBound {
  enum class Side : std::uint8_t { Lower, Upper, Prefix };
  eval::Expr value;
  Side side = Side::Lower;
  bool inclusive = false;
  // From the NOT of a comparison (`NOT n.k < v` as `n.k >= v`), which a NaN passes: the lookup
  // holds the key free of NaNs (a held key), and a NaN bound, which every number passes, is not
  // served.
  bool negated = false;
};

struct NodeElement;

// The nodes a lookup by computed values (LookupKey::computed) searches, each with the value it
// computes, by the value's hash and then the node's place in the walk: made on the second search
// since the store's change count became `changes` (the first, for a part searched once per match
// of the parts before it), and kept while it stays so. Not `served` where a value failed or is not
// one the lookup serves.
struct ComputedValues {
  struct Entry {
    std::uint32_t hash;
    Value value;
    NodeId node;
  };
  std::uint64_t changes = 0;
  bool made = false;
  bool served = true;
  std::vector<Entry> entries;
};

struct LookupKey {
  Str key;
  eval::Expr value;
  bool each_element = false;
  bool from_where = false;
  std::vector<std::pair<Str, eval::Expr>> alternatives = {};
  std::vector<eval::Expr> guards = {};
  std::vector<std::pair<Str, HeldValues>> held_keys = {};
  std::vector<LookupAlternative> any_of = {};
  std::vector<LookupBound> bounds = {};
  // Beside a lookup by pairs from the WHERE, at most one lookup by bounds on the same node (a
  // range or prefix, on any key): where the pair chosen may find more than a few nodes, the range
  // serves when it finds fewer. Its bounds are computed with the pairs' values every time.
  std::vector<LookupKey> beside = {};
  std::vector<LookupKey> either = {};
  // Of a branch of `either` that is a label test: the label whose members it finds (of those
  // searched); `key` and `value` unused.
  std::optional<Str> member_label = {};
  std::shared_ptr<const NodeElement> later_node = {};
  std::optional<eval::Expr> computed = {};
  SlotIndex computed_slot = 0;  // the node's, which `computed` reads
  // Whether the table of computed values is made on the first search (a part searched once per
  // match of the parts before it), not the second (see ComputedValues).
  bool computed_from_first_search = false;
  mutable std::shared_ptr<ComputedValues> computed_values = {};
  // The values of a lookup by a constant list, or by alternatives that are all constants, made
  // ready where the lookup is first used and kept for the rest of the query (see look_up).
  mutable std::optional<LookupValues> constant_values = {};
  // With `each_element` from the WHERE: the place of its conjunct `n.k IN list` among the WHERE's
  // conjuncts. The conjunct is true for every node the lookup finds: the list was computed without
  // an error and is a list, and each node found holds a value equal to one of its elements.
  std::optional<std::size_t> list_conjunct = {};
};

struct NodeElement {
  SlotIndex slot = 0;
  bool bound = false;
  NodeAccess access = NodeAccess::AllNodes;
  // ById. Pins, lookups and anchors are boxed: mostly absent, they would otherwise make every
  // element and part (made, copied and moved as each query is planned) several times its size.
  Boxed<IdPin> pin;
  // PropertyLookup.
  Boxed<LookupKey> lookup;
  std::vector<Str> labels;
  PropertyEntries properties;
  // The node value is read after the node is matched. The anonymous last node of an unnamed chain
  // is only checked: its slot is left as it was.
  bool value_needed = true;
  // Chosen by the planning step: the matcher binds the node's id (an Integer) in place of its
  // value, as nothing reads the node but its properties and labels, by id
  // (`Op::StoredNodeProperty`, `Op::StoredNodeLabels`).
  bool binds_id = false;
  // Chosen by the planning step for a walked start node (see choose_anchors): the patterns of a
  // conjunct of the WHERE, a pattern predicate from this node with an anchor
  // (CompiledPattern::bound_start_anchor) that reads nothing of the part, or an OR of such
  // predicates. Only the nodes that reach an anchor's nodes are walked, in the walk's order
  // (match/semi_join.hpp); every node is walked when an anchor's nodes are not found, or have more
  // relationships back than the walk has nodes.
  std::vector<std::shared_ptr<const CompiledPattern>> reaching;
  // Chosen by the planning step for a node without labels of its own whose candidates come from
  // its own access (see label_tests_as_labels): labels a conjunct of the WHERE, which stays, tests
  // it for, where a match of a node lacking one is dropped by the WHERE without an error. Its
  // walk may go through the nodes carrying them alone, in the walk's order (where_label_members).
  std::vector<Str> where_labels;
};

struct RelationshipElement {
  SlotIndex slot = 0;
  bool bound = false;
  std::vector<Str> types;  // empty: any type
  ast::RelationshipDirection direction = ast::RelationshipDirection::Both;
  bool variable_length = false;
  std::uint32_t min_hops = 1;
  std::uint32_t max_hops = 1;
  // The relationship value is read after the match (a named variable or a path): anonymous
  // elements of unnamed parts skip building it.
  bool value_needed = true;
  // The element is named: its slot is read after the match. An anonymous variable-length element
  // of a named part binds no list (its path is assembled from the search's own steps).
  bool named = true;
  PropertyEntries properties;
  // Chosen by the planning step: the relationship's id (an Integer) is bound in place of its
  // value, as nothing reads it but its properties, by id (`Op::StoredRelationshipProperty`).
  bool binds_id = false;
  // The ids the WHERE pins the first relationship of a part to: the part's start candidates are
  // then the ends of those relationships, and the step follows only them (match/id_seek.hpp).
  Boxed<IdPin> pin;
};

inline constexpr std::uint32_t kUnboundedHops = 0xFFFFFFFFu;

// The node a part is matched from while its start node is walked (see choose_anchors): the far
// node of `steps[position - 1]`, found as it is bound (neither `pin` nor `lookup`), by the ids of
// `pin` (see pinned_ids in match/id_seek.hpp), or by the lookup of `lookup` in its first label (in
// every node, without one).
struct Anchor {
  std::size_t position = 1;
  std::optional<IdPin> pin;
  std::optional<LookupKey> lookup;
};

// A conjunct of a clause's WHERE that a shortest-path part checks for each of its end nodes before
// searching the paths to it (see choose_end_checks): an end node for which it answers false, or
// null with `null_drops`, gives no match. An end node for which it fails is searched as usual,
// so that the WHERE fails where it does. With `of_start`, it reads the start node and not the
// end: each start node is checked by it so, once, before its end nodes are found. With
// `behind_start`, it follows a check of the start that may fail: it checks the ends of a start
// only where the start's checks answered without an error (the WHERE would raise that error
// before computing it).
struct EndCheck {
  eval::Expr condition;
  bool null_drops = false;
  bool of_start = false;
  bool behind_start = false;
};

// A conjunct of a clause's WHERE that the search of a variable-length step keeps as the path grows
// (see choose_path_checks): `quantifier`(x IN nodes(p) WHERE condition), or over relationships(p),
// p the path of a part whose one step it is, or over the step's own list of relationships, the
// condition unable to fail and reading nothing but x. Each step's answer is counted as the step
// is taken, and the conjunct's value for a path is written to `result`, which the WHERE reads in
// its place. With `prunes`, a path for which it can no longer be true (all: an element not true;
// none: one not false; single: two true) is not extended: the WHERE rejects every extension,
// without an error.
struct PathCheck {
  std::size_t step = 0;  // the part's step whose search keeps it
  ast::QuantifierKind quantifier = ast::QuantifierKind::All;
  bool over_nodes = false;  // nodes(p), else the relationships
  SlotIndex variable = 0;   // x
  eval::Expr condition;
  SlotIndex result = 0;
  bool prunes = false;
};

// A conjunct of a clause's WHERE that bounds the length of the segments of a variable-length step
// (see choose_path_checks): `length(p) op value`, p the part's path, or `size(r) op value`, r the
// step's own list of relationships, either way round, op one of < <= = >= >; `value` cannot fail
// and reads only what is bound before the step is searched. Where it is an integer, the search
// takes no segment the conjunct rejects: the part's other steps take at least `others_min` and
// at most `others_max` relationships of p (none of r). The conjunct stays in the WHERE, which the
// segments left out would not pass, without an error (the conjunct is chosen only where nothing
// else can fail).
struct HopBound {
  std::size_t step = 0;
  BinaryOperator comparison = BinaryOperator::LessThanOrEqual;  // of the length to the value
  eval::Expr value;
  std::uint32_t others_min = 0;
  std::uint32_t others_max = 0;
};

struct PatternPart {
  NodeElement start;
  std::vector<std::pair<RelationshipElement, NodeElement>> steps;
  std::optional<SlotIndex> path_slot;
  ast::PatternElementKind shortest = ast::PatternElementKind::Chain;
  Boxed<Anchor> anchor;
  // Chosen by choose_anchors for a part whose start node is looked up by property: a later node
  // that may narrow the start candidates the lookup finds to those that reach it.
  Boxed<Anchor> lookup_anchor;
  std::vector<EndCheck> end_checks;  // of a shortest-path part
  // Of a shortest-path part: whether its end node's candidates and their checks read nothing of
  // its start node (its property entries and end checks), so that they are the same for every
  // start node of one search of the part.
  bool ends_apart = false;
  std::vector<PathCheck> path_checks;  // by step
  std::vector<HopBound> hop_bounds;
  // Chosen by choose_anchors for a part whose start node is walked or looked up by property and
  // that has no anchor (nor lookup anchor): the positions (as Anchor::position) of its far nodes,
  // before any variable-length step, that are free and carry a label. The one carrying the label
  // of fewest nodes is an anchor whose nodes are those of that label, where they cost less to walk
  // back from than the start's walk, or its lookup, forwards (match/anchored_prefix.hpp,
  // AnchoredPrefix::choose_labelled).
  std::vector<std::size_t> labelled_positions;
  // Chosen by choose_start_access: the start node, walked otherwise, is found at the ends of the
  // part's first relationship, a single one bound by an earlier clause.
  bool from_bound_relationship = false;
  // Chosen by choose_start_access: the start node, walked otherwise, may be found at the ends of
  // the relationships of the part's first step's types (see typed_relationship_starts).
  bool from_typed_relationships = false;
};

struct CompiledPattern {
  std::vector<PatternPart> parts;
  // True when no property expression of the pattern can fail, so a search that only asks whether
  // a match exists may stop at the first one without hiding an error.
  bool infallible = true;
  // Of a pattern expression (compile_pattern_predicate, compile_pattern_comprehension) of one
  // chain from a bound start node: the far node the chain's matches can be told from, chosen as
  // choose_anchors chooses a MATCH part's (under the expression's WHERE, reading no slot of the
  // row for a lookup by it), where nothing in the pattern can fail.
  // A start node that reaches none of the anchor's nodes has no match, so the expression answers
  // it without a search (match/semi_join.hpp). Boxed, as the anchors of parts are: every MATCH
  // plan holds a pattern, and mostly none has it.
  Boxed<Anchor> bound_start_anchor;
  // Of a pattern predicate in which, WHERE included, nothing can fail: no order of its matches
  // changes its answer, so its searches may take their candidates in any order.
  bool matches_in_any_order = false;
  // Of a pattern predicate with `bound_start_anchor`, without a WHERE or with one that reads
  // nothing but the anchor's node (`anchor_filter`): a start node has a match exactly when it
  // reaches the anchor's nodes that pass the anchor's element and for which that WHERE is true,
  // so no search need tell (match/semi_join.hpp). The anchor is the chain's last node, its
  // property entries read no slot, and every other check of the chain is done walking back: the
  // start and the nodes between carry only labels, and are neither bound nor checked by property;
  // the relationships are neither bound, pinned nor checked by property; and where the chain has
  // several steps, their type lists are each non-empty and share no type, so no walk back can take
  // one relationship twice.
  bool anchor_decides = false;
  std::optional<eval::Expr> anchor_filter;
};

// Pushes each NOT among the conjuncts of a clause's WHERE `where` through the ANDs and ORs under
// it, down to the comparisons and tests (`NOT (x < a OR x > b)` becomes `NOT x < a AND NOT x > b`,
// two bounds of a range), and into its equality tests (`NOT x <> a` becomes `x = a`, which a
// lookup may serve), where each operand it passes gives a Boolean or null: the same value
// (NOT of such an OR is that AND by three-valued logic), the same operands evaluated in the same
// order (each AND stops where the OR would), the same errors. Runs before the access is chosen.
void push_negations_inward(eval::Expr& where);

// Makes each property entry `{k: v}` of a single relationship of `pattern` whose value v is a
// constant holding no null a conjunct `r.k = v` of its clause's WHERE `where`, ahead of the
// WHERE's own and in the entries' order, where the WHERE cannot fail: the entry holds for exactly
// the relationships the conjunct is true for (a null in v would match a null where = is unknown),
// and a match that either leaves out raises no error. The relationship scans and their batch
// programs then read the relationship's property as they read a WHERE's. Runs before the access
// is chosen.
void relationship_entries_as_conditions(CompiledPattern& pattern, std::optional<eval::Expr>& where);

// Takes each property entry `{k: v}` of a node of `pattern` bound in its clause's input row (of
// `row_width` columns) whose value v is a constant holding no null out of the pattern, as a
// conjunct `n.k = v` appended to `conditions`, in the entries' order, where the pattern cannot
// fail: the entry holds for exactly the nodes the conjunct is true for, so that an earlier clause
// may drop the rows whose node fails it, for which the pattern has no match and raises nothing.
void input_node_entries_as_conditions(CompiledPattern& pattern, std::size_t row_width,
                                      std::optional<eval::Expr>& conditions);

// Makes the label tests `n:L` (`n:L1:L2`) among the conjuncts of a clause's WHERE `where` labels of
// the node element that binds n in `pattern`, first named there, and drops them from `where` (which
// is left empty when nothing else remains): the matches the WHERE then sees are those it held the
// tests true for, the test of a bound node being true or false, never null nor an error. Only
// where no property expression of the pattern can fail, and no conjunct before the test, so that a
// match left out would have raised no error: AND stops at the first false conjunct. A node whose
// candidates come from its own access (a part's start, a shortest-path part's end) and that has no
// label would be walked by the new one, in another order: only where the rows are only counted
// (`rows_only_counted`) and no conjunct can fail at all; elsewhere the test stays, and its labels
// are the node's `where_labels`. Runs before the access is chosen.
void label_tests_as_labels(CompiledPattern& pattern, std::optional<eval::Expr>& where,
                           bool rows_only_counted);

// Chooses how each part's unbound start node, and the unbound end node of a shortest-path part, is
// found (`NodeElement::access`), from the pattern and its clause's compiled WHERE (null for none):
//   - by id, when a conjunct of the WHERE is `id(n) = v`, `v = id(n)` or `id(n) IN v` for the
//     node n, v as a lookup value below, and every conjunct before it either cannot fail or has
//     that shape itself (its value a guard of the pin, see IdPin); the same for the first
//     relationship of a part whose start node is not pinned, the relationship not variable-length
//     (`RelationshipElement::pin`);
//   - by property lookup, labelled or not, by its property entries whose key and value the
//     lookup may use, up to the first other entry that could fail (which would be evaluated for
//     nodes the lookup leaves out); a value's expression must give the same value, or fail alike,
//     every time (it runs no pattern, no subquery, neither rand nor timestamp), read no variable
//     that the node's part or a later part binds (a path variable bound again included), and be
//     served when it is a constant;
//   - else by property lookup by the conjuncts `n.k = v` (or `v = n.k`) of the WHERE, v as above,
//     with the range or prefix below beside it, if any (see LookupKey::beside);
//   - else by property lookup by the first conjunct `n.k IN v` of the WHERE, v as above, a
//     constant being null or a list;
//   - else by property lookup by the first conjunct that is an OR of `n.k = v`, `v = n.k` and
//     `n.k IN v` on one key, each v as above;
//   - else by property lookup in order by the first conjunct `n.k < v` (`<=`, `>`, `>=`, either
//     side), with the first conjunct on the same key bounding it from the other side, if any; or by
//     the first conjunct `n.k STARTS WITH v`; each v as above, a constant being served when it is
//     null, NaN, or of a kind the ordered lookup serves (graph/ordered_table.hpp);
//   - else the plain walk; of a part whose first relationship, not variable-length, is bound by
//     an earlier clause, when no property expression of the pattern can fail, only the ends of that
//     relationship (PatternPart::from_bound_relationship), since no other node can start a match;
//     likewise, where its first relationship is free, of a single length and typed, the ends of the
//     relationships of its types (PatternPart::from_typed_relationships), where they are few.
// A choice narrows the candidates only where that changes no result and no error: from the
// WHERE, when no property expression of the pattern can fail and each other conjunct either cannot
// fail, reads only what is bound before the node's part, so that it is computed once before the
// lookup (a guard, see LookupKey), or fails only where a property of the node holds a value of
// another kind than it reads (see LookupKey::held_keys): then a row of a node left out could only
// have been dropped, without an error; or, for a pin by id, none that the WHERE evaluates for a row
// left out, before the pin is false there (see IdPin); from a property entry, since a node left out
// would fail the entry's comparison.
// With `where_cannot_fail`, the caller has made sure that no conjunct of the WHERE can fail where
// the choices are used: none is then needed as a guard.
void choose_start_access(CompiledPattern& pattern, const eval::Expr* where,
                         bool where_cannot_fail = false);

// The slots the matcher writes for `part`: its unbound elements' and its path's.
std::vector<SlotIndex> written_slots(const PatternPart& part);

// About how many candidates `node`, a part's start as choose_start_access left it, has per search
// of its part, by `estimates`: the nodes its seek or lookup finds (by a value a row gives, as
// RowEstimates::per_value tells), else the nodes its walk reads.
std::uint64_t estimated_candidates(const RowEstimates& estimates, const NodeElement& node);

// The candidates of the start of each part of `pattern` from place `next` on, were it searched
// next, after the parts before `next`: as estimated_candidates gives them once choose_start_access
// has chosen its access there with a WHERE that cannot fail. The parts are not planned yet, and
// are left so, in their places. A part's access reads which elements the parts after it write, not
// what is chosen for them, nor their order.
std::vector<std::uint64_t> next_part_candidates(CompiledPattern& pattern, std::size_t next,
                                                const eval::Expr* where,
                                                const RowEstimates& estimates);

// Chooses, after choose_start_access, the anchor of each part whose start node is walked (all
// nodes or its first label; not bound, not pinned, not looked up) and that is a chain: the first
// far node that is
//   - bound, by an earlier clause or an earlier part (not by an element of its own part);
//   - pinned by a conjunct `id(m) = v`, `v = id(m)` or `id(m) IN v` of the WHERE (null: none),
//     v repeatable and reading no slot the part or a later part writes;
//   - looked up by its first property entry the lookup may use, or by the conjuncts of the WHERE
//     a start's lookup may be by, under the rules of choose_start_access (their values reading
//     only the input row of `row_width` columns).
// With `bound_starts`, so is a part whose start node is bound by an earlier clause or part: the
// matcher then steps from it only where it reaches the anchor's nodes, and only towards them,
// where those tell how many they are and walking back from them costs less than the steps from
// the start (AnchoredPrefix::choose_bound).
// A start node looked up by property is given its anchor alike (PatternPart::lookup_anchor): the
// matcher keeps of the nodes its lookup finds those that reach the anchor's nodes, where the
// relationships back from those are fewer than half the nodes found.
// A start node walked or looked up with no anchor of its own is given, where the pattern cannot
// fail, the positions of its part's labelled far nodes (PatternPart::labelled_positions), the
// rarest of which may serve as its anchor for a search.
// A walked start node (of any part, steps or none) with no anchor of its own is given, where the
// pattern cannot fail, the first conjunct of the WHERE that is a pattern predicate from it with
// an anchor reading only constants or the input row, whose fellow conjuncts cannot fail: only the
// nodes that can satisfy it are walked (NodeElement::reaching); every other node would make it
// false, without an error.
// The matcher then walks backwards from the anchor's nodes to the start candidates that can
// reach it (over a variable-length step, breadth first within its upper bound), and forwards from
// them as the plain walk does, over only the relationships that lead to the anchor
// (match/anchored_prefix.hpp). Nothing is left out but walks that reach no node the
// anchor could be, so a part is anchored only where those walks could raise no error: every
// property expression of the pattern cannot fail and, for an anchor of the WHERE, neither can any
// other conjunct.
void choose_anchors(CompiledPattern& pattern, const eval::Expr* where, std::size_t row_width,
                    bool bound_starts);

// Gives each shortest-path part of `pattern` the conjuncts of its clause's WHERE `where` (none:
// nullptr) that its end nodes may be checked by before its paths are searched (EndCheck): those
// that read nothing the part or a later one binds but its start and end nodes, and give the same
// value, or fail alike, whenever computed for one pair of end nodes, where no property check of
// the pattern can fail and no conjunct before them can but a check of the start (nor, for
// `null_drops`, any other); those that do not read the end node check the start. The WHERE, which
// every row still passes, answers false for the rows of an end node dropped so, and without an
// error: AND stops at the first false conjunct, and after a null one meets none that fails. Also
// tells each such part whether its ends read its start (PatternPart::ends_apart).
void choose_end_checks(CompiledPattern& pattern, const eval::Expr* where);

// Gives the variable-length steps of the chains of `pattern` the conjuncts of their clause's WHERE
// that their searches may keep as the path grows (PathCheck), each given a fresh slot from
// `frame_size` on (which grows by one each), and replaces them in `where` and `where_sought` by a
// read of that slot. Their conditions cannot fail, so their answers are the same whenever
// computed; they prune where no property check of the pattern and no other conjunct can fail,
// and there the conjuncts that bound the steps' lengths bound their searches too (HopBound).
void choose_path_checks(CompiledPattern& pattern, eval::Expr& where,
                        std::optional<eval::Expr>& where_sought, SlotIndex& frame_size);

// The path checks of `part` that the search of its step `step` keeps.
inline std::span<const PathCheck> path_checks_of(const PatternPart& part, std::size_t step) {
  const auto of_step = [&](const PathCheck& check) { return check.step == step; };
  const auto first = std::find_if(part.path_checks.begin(), part.path_checks.end(), of_step);
  const auto last = std::find_if_not(first, part.path_checks.end(), of_step);
  return {first, last};
}

// Whether a part of `pattern` has an anchor.
bool anchored(const CompiledPattern& pattern);

// Whether the expressions `lookup` computes are all constants: it finds the same nodes for every
// row while the store does not change.
bool reads_only_constants(const LookupKey& lookup);

// Calls `visit(e)` for each expression `lookup` computes (LookupKey, const or not): its values,
// its bounds', its guards, and those of the lookups beside it and of its branches.
template <typename Key, typename Visit>
void for_each_lookup_expression(Key& lookup, Visit&& visit) {
  visit(lookup.value);
  for (auto& alternative : lookup.alternatives) visit(alternative.second);
  for (auto& guard : lookup.guards) visit(guard);
  for (auto& alternative : lookup.any_of) visit(alternative.value);
  for (auto& bound : lookup.bounds) visit(bound.value);
  for (auto& beside : lookup.beside) for_each_lookup_expression(beside, visit);
  for (auto& branch : lookup.either) for_each_lookup_expression(branch, visit);
  if (lookup.computed) visit(*lookup.computed);
}

// Calls `visit(e)` for each expression that finding the candidates of `part` computes from the
// frame, beside its property entries: the values of its lookups and pins and their guards, those
// of its anchors, and the conditions of its end and path checks. `Part` is PatternPart, const or
// not. (A node's `reaching` pattern reads constants and the input row alone.)
template <typename Part, typename Visit>
void for_each_search_expression(Part& part, Visit&& visit) {
  const auto pin = [&](auto& id_pin) {
    visit(id_pin.ids.value);
    for (auto& guard : id_pin.guards) visit(guard.value);
  };
  const auto lookup = [&](auto& key) { for_each_lookup_expression(key, visit); };
  const auto node = [&](auto& element) {
    if (element.pin) pin(*element.pin);
    if (element.lookup) lookup(*element.lookup);
  };
  const auto anchor = [&](auto& a) {
    if (a.pin) pin(*a.pin);
    if (a.lookup) lookup(*a.lookup);
  };
  node(part.start);
  for (auto& step : part.steps) {
    if (step.first.pin) pin(*step.first.pin);
    node(step.second);
  }
  if (part.anchor) anchor(*part.anchor);
  if (part.lookup_anchor) anchor(*part.lookup_anchor);
  for (auto& check : part.end_checks) visit(check.condition);
  for (auto& check : part.path_checks) visit(check.condition);
  for (auto& bound : part.hop_bounds) visit(bound.value);
}

// Whether `part` has an element the WHERE pins by id that the matcher seeks: its start node, else
// the relationship of its first step. (The end node of a shortest-path part may be pinned too; its
// conjunct stays in the WHERE, which every node its seek finds passes.)
inline bool has_pin(const PatternPart& part) {
  return part.start.access == NodeAccess::ById ||
         (!part.steps.empty() && part.steps.front().first.pin.has_value());
}

// Whether the start node of `part`, which has no pin, is looked up by a conjunct `n.k IN list` of
// the WHERE (LookupKey::list_conjunct), which every node its lookup finds passes.
inline bool looked_up_by_list(const PatternPart& part) {
  return !has_pin(part) && part.start.access == NodeAccess::PropertyLookup &&
         part.start.lookup->list_conjunct.has_value();
}

// `where` with the conjuncts that pin an element of `pattern` by id (see has_pin), and those by
// which a part's start is looked up in a list (see looked_up_by_list), made true: what the WHERE
// answers for a match in which each of those elements was found by its seek or lookup, since the
// nodes and relationships they find pass their conjunct. None when there is no such conjunct.
std::optional<eval::Expr> without_sought(const CompiledPattern& pattern, const eval::Expr& where);

// True when `where` is nothing but an `id(n) = k`, k a constant integer, that pinned a part's start
// to node k, so that every match passes it.
bool only_pins_start(const CompiledPattern& pattern, const eval::Expr& where);

// True when evaluating `e` can raise no error whatever the frame holds (constants, slots, reads of
// a node bound by id, the comparison, logical and string operators, label tests, IN a constant
// list, coalesce and CASE over such operands, patterns whose checks cannot fail, pattern
// comprehensions of chains whose checks, filter and projection cannot fail, and the size of a
// list literal, a pattern comprehension or labels() of such operands), with the
// property reads and entity functions (id, labels, keys, properties) of `node_slots`, slots that
// hold a stored node or null whenever `e` runs, and those (id, type, keys, properties, startNode,
// endNode) of `relationship_slots`, which hold a relationship or null.
// Arithmetic (+, -, *, /, %, ^, and the signs) cannot fail over number constants and null; nor,
// with `held`, over properties, read by value or by id, of nodes in `held->slots` while each holds
// only numbers whose Integers are narrow enough that no Integer computed overflows (for each
// property read, its slot, its key and those bits are appended to `held->claims`: a read under an
// addition or subtraction gets one bit less than its result, the two sides of a product share its
// bits, and a Float on either side makes the result a Float, which cannot overflow).
// With `held`, also where `e` fails only for a property of such a node that holds a value neither
// a text nor null (its claim: texts only): the text functions (toUpper, toLower, trim, ltrim,
// rtrim, reverse, size) of such a property, its match against a constant regular expression, and
// its concatenation with texts and other such properties (`n.name + '0'`).
// (`held->claims` is of no use when it answers false.) Arithmetic cannot fail either over the
// slots `held->integers`, which hold null or an Integer below 2^bits in magnitude whenever `e`
// runs (an UNWIND's range of constants, say), each as narrow as its result needs.
struct NarrowSlot {
  SlotIndex slot;
  std::uint8_t bits;
};
struct HeldProof {
  struct Claim {
    SlotIndex slot;
    Str key;
    HeldValues held;
  };
  std::span<const SlotIndex> slots;
  std::vector<Claim> claims;
  std::span<const NarrowSlot> integers = {};
};
bool never_fails(const eval::Expr& e, std::span<const SlotIndex> node_slots = {},
                 std::span<const SlotIndex> relationship_slots = {}, HeldProof* held = nullptr);

// The slots of the node elements of `pattern`, which hold a node whenever its WHERE runs.
std::vector<SlotIndex> node_slots_of(const CompiledPattern& pattern);

// Appends the conjuncts of `condition` to `out`: the operands of its ANDs, in order.
void add_conjuncts(const eval::Expr& condition, std::vector<const eval::Expr*>& out);

// Adds `conjunct` to `where` (none: it becomes the WHERE), after the conjuncts there.
void add_conjunct(std::optional<eval::Expr>& where, eval::Expr conjunct);

// Removes from `condition` the conjuncts whose places are listed in `places`; `at` counts the
// conjuncts passed (as add_conjuncts lists them). True when nothing is left of it. The others keep
// their order and grouping.
bool remove_conjuncts(eval::Expr& condition, const std::vector<std::size_t>& places,
                      std::size_t& at);

// True when every entry's value is a constant.
inline bool constant_entries(const PropertyEntries& entries) {
  return std::all_of(entries.begin(), entries.end(),
                     [](const auto& entry) { return entry.second.is_constant(); });
}

// True when the matches of `pattern` under its clause's WHERE `where` (none: nullptr) can be
// counted without enumerating them (match/chain_count.hpp).
bool countable_chain(const CompiledPattern& pattern, const eval::Expr* where);

// True when the matches of `pattern` may be found by walking the stored relationships
// (match/relationship_scan.hpp).
bool scannable_step(const CompiledPattern& pattern);

// The most steps a pattern expanded a batch at a time has, those of its closing parts included.
inline constexpr std::size_t kMaxExpandedSteps = 3;
// The place in the chain `chain` (0 for its start node, s + 1 for the far node of step s) of the
// node whose slot is `slot`; none when no node of the chain unbound before it has it.
std::optional<std::size_t> chain_place(const PatternPart& chain, SlotIndex slot);
// True when the matches of `pattern` may be found by expanding its steps a batch at a time
// (match/chain_expansion.hpp): a chain whose steps only follow relationships, some perhaps back
// to a node of the chain before them, and parts that each close it with one such step between two
// of its nodes.
bool expandable_chain(const CompiledPattern& pattern);
// `pattern`, one chain whose start is walked, taken from its end node backwards (the same matches,
// in another order) when that end is found by id or by property and the chain so taken can be
// counted under `where` (countable_chain); else nothing. Counting from a pinned or looked-up end
// reads only the relationships at it, where counting forwards reads them all.
std::optional<CompiledPattern> counted_backwards(const CompiledPattern& pattern,
                                                 const eval::Expr* where);

// `pattern`, one chain with a variable-length step whose start is walked and whose property
// entries are constants, without a path variable, a bound list of relationships or a node named
// twice, taken from its end node backwards when that end is bound before the chain, or found by id
// or by property under `where`, which cannot fail; else nothing. It has the same matches, each
// once, in another order, and raises no error where the chain raises none: for a caller that only
// counts them. A segment from the end costs its own length, where the walk forwards follows every
// segment from every start node.
std::optional<CompiledPattern> segments_backwards(const CompiledPattern& pattern,
                                                  const eval::Expr* where);

// The node of `pattern` when it is a single unbound node without a path variable, not found by
// id; else nullptr. Such a pattern can be scanned in place (match/node_scan.hpp).
inline const NodeElement* single_free_node(const CompiledPattern& pattern) {
  if (pattern.parts.size() != 1) return nullptr;
  const PatternPart& part = pattern.parts.front();
  if (!part.steps.empty() || part.path_slot || part.start.bound ||
      part.start.access == NodeAccess::ById || part.shortest != ast::PatternElementKind::Chain) {
    return nullptr;
  }
  return &part.start;
}

// The start node of `pattern` when it is a single free node (as for `single_free_node`) and one
// fixed-length step whose relationship and far node are neither named nor checked: the matches
// from a start node then differ only in what nothing reads, and are as many as the steps it can
// take (match/chain_count.hpp, StepCounter). Else nullptr.
inline const NodeElement* node_with_counted_step(const CompiledPattern& pattern) {
  if (pattern.parts.size() != 1) return nullptr;
  const PatternPart& part = pattern.parts.front();
  if (part.steps.size() != 1 || part.path_slot || part.start.bound || part.anchor ||
      part.start.access == NodeAccess::ById || part.shortest != ast::PatternElementKind::Chain) {
    return nullptr;
  }
  const auto& [relationship, far] = part.steps.front();
  if (relationship.bound || relationship.value_needed || relationship.variable_length ||
      !relationship.properties.empty() || relationship.pin || far.value_needed ||
      !far.labels.empty() || !far.properties.empty()) {
    return nullptr;
  }
  return &part.start;
}

// Whether `pattern` is one part of a bound start node, neither labelled nor with properties, and
// one fixed-length step, checked by at most its types, to a free node neither named nor checked
// but by labels: it then has a match under a frame exactly when the start slot holds a stored node
// with a relationship of those types in the step's direction to a node carrying those labels
// (Matcher::has_free_step, can_step_to), and nothing in it can fail.
inline bool one_free_step_from_bound(const CompiledPattern& pattern) {
  if (pattern.parts.size() != 1) return false;
  const PatternPart& part = pattern.parts.front();
  const NodeElement& start = part.start;
  if (part.steps.size() != 1 || part.path_slot || part.shortest != ast::PatternElementKind::Chain ||
      !start.bound || !start.labels.empty() || !start.properties.empty()) {
    return false;
  }
  const auto& [relationship, far] = part.steps.front();
  return !relationship.bound && !relationship.value_needed && !relationship.variable_length &&
         relationship.properties.empty() && !relationship.pin && !far.bound && !far.value_needed &&
         far.properties.empty();
}

// The most steps of a chain whose matches are read straight off the lists of its nodes
// (short_chain_from_bound); each step is one level of recursion.
inline constexpr std::size_t kShortChainSteps = 4;

// Whether `pattern` is one part of a bound start node, found only as bound (no pin, lookup or
// semi-join of its own), and up to kShortChainSteps fixed-length steps, each to a free node, their
// relationships neither bound nor pinned, without a path or an anchor of its own: its matches are
// then the relationships that pass each step, read off the lists of the nodes reached in the order
// of those lists (Matcher::run_short_chain), found without search levels.
inline bool short_chain_from_bound(const CompiledPattern& pattern) {
  if (pattern.parts.size() != 1) return false;
  const PatternPart& part = pattern.parts.front();
  const NodeElement& start = part.start;
  if (part.steps.empty() || part.steps.size() > kShortChainSteps || part.path_slot ||
      part.shortest != ast::PatternElementKind::Chain || part.anchor || part.lookup_anchor ||
      part.from_bound_relationship || !start.bound || start.pin || start.lookup ||
      !start.reaching.empty()) {
    return false;
  }
  return std::all_of(part.steps.begin(), part.steps.end(), [](const auto& step) {
    const auto& [relationship, far] = step;
    return !relationship.bound && !relationship.variable_length && !relationship.pin && !far.bound;
  });
}

// The order in which a clause's rows list the variables its pattern binds.
enum class BindingOrder : std::uint8_t {
  Matched,    // per part: the start node, then relationship and node of each step, then the path
  PathFirst,  // per part: the path, then as Matched (an OPTIONAL MATCH, whose null row binds so)
  Created,    // per part: the start node, then node and relationship of each step, then the path
};

// The variables a pattern binds that `scope` does not already see, in `order`, each once.
std::vector<std::string> new_pattern_variables(const ast::Pattern& pattern,
                                               const eval::Scope& scope,
                                               BindingOrder order = BindingOrder::Matched);

// The property entries of a node or relationship pattern (see the file comment for a parameter).
PropertyEntries compile_properties(const std::optional<ast::Properties>& properties,
                                   eval::Scope& scope);

// Compiles a MATCH pattern. A new variable takes its slot from `assigned` (name -> slot) when
// listed there, else a fresh slot; every variable the pattern binds stays visible in `scope`
// afterwards.
CompiledPattern compile_pattern(const ast::Pattern& pattern, eval::Scope& scope,
                                const std::vector<std::pair<std::string, SlotIndex>>& assigned);

// A pattern used as a condition: true when it has a match under the frame. Its new variables are
// private to it; its parts are anchored at the nodes it reads bound (see choose_anchors), and so
// is a chain from a bound start (CompiledPattern::bound_start_anchor), as for a comprehension. With
// a `where` (EXISTS { pattern WHERE ... }) a match counts only when the WHERE is exactly true. Its
// start nodes are found as choose_start_access chooses under the WHERE, as are those of a
// comprehension.
eval::Expr compile_pattern_predicate(const ast::Pattern& pattern, const ast::Expression* where,
                                     eval::Scope& scope);

// [p = (a)-->(b) WHERE ... | ...]: the list of its projections over the pattern's matches.
eval::Expr compile_pattern_comprehension(const ast::PatternComprehension& comprehension,
                                         eval::Scope& scope);

}  // namespace kestrin::match
