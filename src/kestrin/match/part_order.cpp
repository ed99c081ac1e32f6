// The chooser of the order of a MATCH's parts (part_order.hpp).
#include "kestrin/match/part_order.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace kestrin::match {

namespace {

bool reads_any(const eval::Expr& e, const std::vector<SlotIndex>& slots) {
  const bool reads_slot = e.op == eval::Op::Slot || eval::is_read_by_id(e.op);
  if (e.pattern || e.subquery) return true;  // they read the frame on their own
  if (reads_slot && std::find(slots.begin(), slots.end(), e.slot) != slots.end()) return true;
  return std::any_of(e.args.begin(), e.args.end(),
                     [&](const eval::Expr& arg) { return reads_any(arg, slots); });
}

// Whether the parts of `pattern` are chains that share nothing: no element of one is bound by
// another, and no property entry reads what another binds.
bool parts_apart(const CompiledPattern& pattern) {
  std::vector<SlotIndex> all;
  for (const PatternPart& part : pattern.parts) {
    if (part.shortest != ast::PatternElementKind::Chain) return false;
    const std::vector<SlotIndex> slots = written_slots(part);
    all.insert(all.end(), slots.begin(), slots.end());
  }
  const auto entries_apart = [&](const PropertyEntries& entries) {
    return std::none_of(entries.begin(), entries.end(),
                        [&](const auto& entry) { return reads_any(entry.second, all); });
  };
  const auto element_apart = [&](const auto& element) {
    const bool named_by_another =
        element.bound && std::find(all.begin(), all.end(), element.slot) != all.end();
    return !named_by_another && entries_apart(element.properties);
  };
  return std::all_of(pattern.parts.begin(), pattern.parts.end(), [&](const PatternPart& part) {
    return element_apart(part.start) &&
           std::all_of(part.steps.begin(), part.steps.end(), [&](const auto& step) {
             return element_apart(step.first) && element_apart(step.second);
           });
  });
}

// Whether a conjunct of `where` reads the elements of two parts of `pattern`: without one, each
// part is found alike in any order.
bool joins_parts(const CompiledPattern& pattern, const eval::Expr& where) {
  std::vector<const eval::Expr*> conjuncts;
  add_conjuncts(where, conjuncts);
  return std::any_of(conjuncts.begin(), conjuncts.end(), [&](const eval::Expr* conjunct) {
    std::size_t parts_read = 0;
    for (const PatternPart& part : pattern.parts) {
      if (reads_any(*conjunct, written_slots(part))) ++parts_read;
    }
    return parts_read > 1;
  });
}

}  // namespace

std::uint64_t partial_rows(const CompiledPattern& planned, const RowEstimates& estimates) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t rows = 1;
  std::uint64_t total = 0;
  for (const PatternPart& part : planned.parts) {
    const std::uint64_t candidates = estimated_candidates(estimates, part.start);
    if (__builtin_mul_overflow(rows, candidates, &rows)) rows = kMost;
    if (__builtin_add_overflow(total, rows, &total)) total = kMost;
  }
  return total;
}

bool reorderable(const CompiledPattern& pattern, const eval::Expr* where) {
  return pattern.parts.size() > 1 && where != nullptr && joins_parts(pattern, *where) &&
         parts_apart(pattern);
}

std::optional<std::vector<std::size_t>> cheaper_part_order(const CompiledPattern& pattern,
                                                           const eval::Expr* where,
                                                           const RowEstimates& estimates,
                                                           std::uint64_t written_rows) {
  // A written order that makes few rows has little to gain.
  if (written_rows <= kFewRows) return std::nullopt;
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // The trial's first `taken` parts are those chosen, in order; the others follow in any order.
  CompiledPattern trial = pattern;
  std::vector<std::size_t> written(pattern.parts.size());
  for (std::size_t p = 0; p < written.size(); ++p) written[p] = p;
  std::uint64_t rows = 1;
  std::uint64_t total = 0;
  for (std::size_t taken = 0; taken < written.size(); ++taken) {
    const std::vector<std::uint64_t> candidates =
        next_part_candidates(trial, taken, where, estimates);
    std::size_t best = taken;
    for (std::size_t p = taken; p < written.size(); ++p) {
      const std::uint64_t fewest = candidates[best - taken];
      // The earlier written first on a tie.
      if (candidates[p - taken] < fewest ||
          (candidates[p - taken] == fewest && written[p] < written[best])) {
        best = p;
      }
    }
    if (__builtin_mul_overflow(rows, candidates[best - taken], &rows)) rows = kMost;
    if (__builtin_add_overflow(total, rows, &total)) total = kMost;
    std::swap(trial.parts[taken], trial.parts[best]);
    std::swap(written[taken], written[best]);
  }
  if (total > written_rows / kReorderGain) return std::nullopt;
  return written;
}

void reorder_parts(CompiledPattern& pattern, const std::vector<std::size_t>& order) {
  std::vector<PatternPart> parts;
  parts.reserve(order.size());
  for (const std::size_t p : order) parts.push_back(std::move(pattern.parts[p]));
  pattern.parts = std::move(parts);
}

}  // namespace kestrin::match
