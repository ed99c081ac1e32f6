// The matches of a comma pattern whose parts share nothing, filtered by a WHERE whose conjuncts
// each read at most one part: each conjunct is computed once per match of the part it reads, not
// once per combined row, and a part is matched once per search rather than once per match of the
// parts before it.
//
// The WHERE keeps a combined row by its conjuncts alone: its AND tree, read left to right, stops
// at a falsy left side and otherwise combines what its sides give. What it answers for a row, and
// which conjunct's error it raises, depends only on the class of each conjunct's outcome
// (ConjunctClass). So the classes of a part's matches sort them into a few groups, and a
// combination of groups is judged once for all the rows it stands for. The rows come out as the
// plain cross product gives them, the first part's matches in turn and under each the later parts'
// in their own order, and a row whose WHERE fails raises that row's own error at that row's place:
// whatever stops the search between rows (a LIMIT) sees the same rows first.
//
// The search runs in match/part_product_search.hpp. Planning (plan_part_product) chooses the search
// only where it changes nothing: every part but the first is matched without an error whatever it
// meets (chains whose property entries cannot fail), no part reads what another part binds, and
// every conjunct gives the same outcome every time it is computed for the same match (no pattern,
// no subquery, no function that may answer differently). The conjuncts that read no part are
// computed once per search.
//
// A later part that is one free node found by its lookup or the plain walk (Part::one_node) has
// for matches the nodes found that carry its other labels: the search takes their ids, computes
// its conjuncts for them a batch of nodes at a time where a PartBatches can (row by row where it
// cannot), and makes a node's value only once a combined row reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kestrin/eval/expr.hpp"
#include "kestrin/graph/records.hpp"
#include "kestrin/match/pattern.hpp"

namespace kestrin::match {

// What a conjunct gives, as far as the WHERE's AND tree can tell outcomes apart.
enum class ConjunctClass : std::uint8_t {
  Failed = 1,      // it raises an error
  Null = 2,        // null
  False = 3,       // the Boolean false
  OtherFalsy = 4,  // another falsy value (0, an empty text or list, ...)
  Truthy = 5,      // true or another truthy value
};

// The class of a conjunct's value.
ConjunctClass conjunct_class(const Value& value);

// How the WHERE answers for a combined row: it keeps it, drops it, or raises the error of the
// conjunct `failed`.
struct Judgement {
  enum class Kind : std::uint8_t { Keep, Drop, Fail } kind = Kind::Drop;
  std::size_t failed = 0;
};

struct PartProduct {
  static constexpr std::size_t kMaxConjuncts = 18;  // three bits each, in a 64-bit key
  static constexpr std::size_t kMaxParts = 1024;    // the rest of the key

  struct Part {
    CompiledPattern pattern;         // the part alone
    std::vector<SlotIndex> slots;    // the slots its matches write
    std::vector<std::size_t> owned;  // the conjuncts that read it, ascending
    // A part after the first that is one free node without property entries, found by its lookup
    // (NodeAccess::PropertyLookup) or else by the plain walk of its first label (every node,
    // without one).
    bool one_node = false;
  };
  std::vector<Part> parts;
  eval::Expr where;                          // the WHERE: an AND tree over its conjuncts
  std::vector<const eval::Expr*> conjuncts;  // into `where`, in order
  std::vector<std::size_t> unowned;          // the conjuncts that read no part, ascending

  // How the WHERE answers when conjunct i gives the class held in bits [3i, 3i + 3) of `classes`.
  Judgement judge(std::uint64_t classes) const;
};

// Computes the conjuncts of one-node parts (PartProduct::Part::one_node) a batch of nodes
// at a time, where it can.
class PartBatches {
 public:
  static constexpr std::size_t kMaxNodes = 512;  // per batch

  // Readies the batches of part `p` for a search; false when the part's conjuncts are not
  // computed here (then they go row by row).
  virtual bool prepare(std::size_t p) = 0;
  // Adds to classes[i], clear on entry, the classes of the conjuncts of part `p` (as
  // PartProduct::judge reads them) for the node ids[i], for a batch of at most kMaxNodes nodes of
  // the part; false when one of them needs the row evaluator (the classes are then partial).
  // REQUIRES: prepare(p) answered true for this search.
  virtual bool classify(std::size_t p, std::span<const NodeId> ids, std::uint64_t* classes) = 0;

 protected:
  ~PartBatches() = default;
};

// Appends the slots `e` reads to `out`; false when it reads the frame on its own (a pattern or a
// subquery) or may give another value when computed again (a function that may answer a call
// differently).
bool add_reads(const eval::Expr& e, std::vector<SlotIndex>& out);

// The product search of `pattern` under its clause's WHERE where it may be used (see the file
// comment) and some conjunct reads a part; else null. `pattern` is as the planning step left it.
std::shared_ptr<const PartProduct> plan_part_product(const CompiledPattern& pattern,
                                                     const eval::Expr& where);

}  // namespace kestrin::match
