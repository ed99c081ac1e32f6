// The recursive-descent parser: the byte-level matching primitives and keyword table, the memo
// table of the rules tried more than once at a position, one function per grammar rule, and the
// text of a syntax error.
#include "kestrin/grammar/parser.hpp"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/stack_guard.hpp"

namespace kestrin::grammar {
namespace {

// Forces inlining of the small matching primitives and combinators, which every rule function
// runs many times per byte of input.
#define KESTRIN_ALWAYS_INLINE [[gnu::always_inline]] inline
#define KESTRIN_LAMBDA_INLINE __attribute__((always_inline))

constexpr std::uint32_t kNoEntry = std::numeric_limits<std::uint32_t>::max();
// Texts of this many bytes or more cannot be addressed by the 32-bit offsets of the tree.
constexpr std::size_t kMaxTextBytes = std::numeric_limits<std::uint32_t>::max();

// The rules whose results are memoised, one table column each.
enum MemoRule : std::uint32_t { kMemoAtom, kMemoBracketExpression, kMemoRuleCount, kNoMemo };

// Thrown through the rule functions when a construct would nest deeper than kMaxNestingDepth, or
// deeper than the thread's stack allows (`for_stack`); the parse entry turns it into a syntax
// error. Nothing of the parser state is used afterwards.
struct NestingTooDeep {
  std::uint32_t position;
  bool for_stack;
};

bool is_ascii_letter(unsigned char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
bool is_digit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }
bool is_hex_digit(unsigned char c) {
  return is_digit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 6;
}
bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Length in bytes of the UTF-8 sequence that `lead` starts (1 for a stray continuation byte).
std::uint32_t utf8_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The lower-case word of each single-word keyword rule; empty for every other rule.
struct KeywordTable {
  std::string_view words[kRuleCount] = {};
  constexpr KeywordTable() {
    const std::pair<Rule, std::string_view> entries[] = {
        {Rule::UNIQUE, "unique"},
        {Rule::UNION, "union"},
        {Rule::ALL, "all"},
        {Rule::OPTIONAL, "optional"},
        {Rule::MATCH, "match"},
        {Rule::USING, "using"},
        {Rule::INDEX, "index"},
        {Rule::SCAN, "scan"},
        {Rule::JOIN, "join"},
        {Rule::CREATE, "create"},
        {Rule::MERGE, "merge"},
        {Rule::DETACH, "detach"},
        {Rule::DELETE, "delete"},
        {Rule::SET, "set"},
        {Rule::REMOVE, "remove"},
        {Rule::WITH, "with"},
        {Rule::RETURN, "return"},
        {Rule::DISTINCT, "distinct"},
        {Rule::AS, "as"},
        {Rule::UNWIND, "unwind"},
        {Rule::FOREACH, "foreach"},
        {Rule::CALL, "call"},
        {Rule::YIELD, "yield"},
        {Rule::WHERE, "where"},
        {Rule::ORDER, "order"},
        {Rule::BY, "by"},
        {Rule::SKIP, "skip"},
        {Rule::LIMIT, "limit"},
        {Rule::OR, "or"},
        {Rule::XOR, "xor"},
        {Rule::AND, "and"},
        {Rule::NOT, "not"},
        {Rule::STARTS, "starts"},
        {Rule::ENDS, "ends"},
        {Rule::CONTAINS, "contains"},
        {Rule::WITH_KW, "with"},
        {Rule::IN, "in"},
        {Rule::IS, "is"},
        {Rule::NULL_, "null"},
        {Rule::TRUE, "true"},
        {Rule::FALSE, "false"},
        {Rule::CASE, "case"},
        {Rule::WHEN, "when"},
        {Rule::THEN, "then"},
        {Rule::ELSE, "else"},
        {Rule::END, "end"},
        {Rule::EXISTS, "exists"},
        {Rule::ASCENDING, "ascending"},
        {Rule::DESCENDING, "descending"},
        {Rule::ON, "on"},
        {Rule::DROP_KW, "drop"},
        {Rule::CONSTRAINT, "constraint"},
        {Rule::ASSERT, "assert"},
        {Rule::SINGLE, "single"},
        {Rule::ANY_KW, "any"},
        {Rule::NONE, "none"},
    };
    for (const auto& [rule, word] : entries) words[static_cast<std::size_t>(rule)] = word;
  }
};
constexpr KeywordTable kKeywords;

// Bulk copies and fills of the parser's tables go in pieces of this many bytes, each charged as
// work (common/interrupt.hpp): the tables of a long text run to gigabytes.
constexpr std::size_t kBulkPieceBytes = std::size_t{1} << 20;

// Copies [first, last) to `out` (which may overlap it from below) and returns the end of the copy.
template <typename T>
T* copy_charged(const T* first, const T* last, T* out) {
  constexpr std::ptrdiff_t kPiece = kBulkPieceBytes / sizeof(T);
  while (last - first > kPiece) {
    out = std::copy(first, first + kPiece, out);
    first += kPiece;
    charge_work(kBulkPieceBytes / kBytesPerWorkUnit);
  }
  return std::copy(first, last, out);
}

// Sets the `count` values from `out` on to `value`.
template <typename T>
void fill_charged(T* out, std::size_t count, T value) {
  constexpr std::size_t kPiece = kBulkPieceBytes / sizeof(T);
  while (count > kPiece) {
    out = std::fill_n(out, kPiece, value);
    count -= kPiece;
    charge_work(kBulkPieceBytes / kBytesPerWorkUnit);
  }
  std::fill_n(out, count, value);
}

// A stack of plain records that the rule functions grow at the end and truncate on failure; its
// operations stay small enough to inline on the hot paths.
template <typename T>
class PodStack {
 public:
  explicit PodStack(std::uint32_t capacity) : capacity_(std::max<std::uint32_t>(capacity, 16)) {
    data_.reset(new T[capacity_]);  // left uninitialised: slots are written before they are read
  }

  std::uint32_t size() const { return size_; }
  T& operator[](std::uint32_t index) { return data_[index]; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

  // Appends a slot whose fields the caller sets.
  KESTRIN_ALWAYS_INLINE T& push() {
    if (size_ == capacity_) grow(size_ + 1);
    return data_[size_++];
  }
  void push(T value) { push() = value; }
  void append(const T* first, const T* last) {
    const auto count = static_cast<std::uint32_t>(last - first);
    if (count > capacity_ - size_) grow(std::uint64_t{size_} + count);
    copy_charged(first, last, data_.get() + size_);
    size_ += count;
  }
  void truncate(std::uint32_t size) { size_ = size; }
  const T& back() const { return data_[size_ - 1]; }
  // Removes the entries [first, last).
  void erase(std::uint32_t first, std::uint32_t last) {
    copy_charged(data_.get() + last, data_.get() + size_, data_.get() + first);
    size_ -= last - first;
  }
  // Hands the entries over; the stack is left empty.
  std::unique_ptr<T[]> take() {
    size_ = 0;
    capacity_ = 0;
    return std::move(data_);
  }

 private:
  // Sizes stay below 2^32 (the tree's offsets are 32-bit); beyond that memory is exhausted anyway.
  void grow(std::uint64_t needed) {
    if (needed >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    const auto capacity = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(needed, std::uint64_t{capacity_} * 2),
                                std::numeric_limits<std::uint32_t>::max() - 1));
    std::unique_ptr<T[]> data(new T[capacity]);
    copy_charged(data_.get(), data_.get() + size_, data.get());
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<T[]> data_;
  std::uint32_t capacity_;
  std::uint32_t size_ = 0;
};

// The furthest-failure entries that no rule still running can remove again: a set, since only
// the set of them ever shows (in the error's sorted list of expected rules).
using RuleSet = std::bitset<kRuleCount>;

// One memoised rule result: how the rule ended at its position, the nodes it produced, and what it
// did to the furthest-failure record (the furthest position at which it recorded attempts and the
// attempts recorded there, relative to an empty record). The nesting depth that the run reached
// below its own level (`height`) tells at which depths the same run would stay within the bound
// and so end the same way.
struct MemoEntry {
  std::uint32_t height;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t node_count;  // all nodes of the result, those of nested results included
  std::uint32_t segments_offset;
  std::uint32_t segments_count;
  std::uint32_t attempts_offset;
  std::uint32_t attempts_count;
  std::int64_t attempt_position;  // -1: the rule recorded no attempt
  RuleSet settled;                // attempts at attempt_position beyond the list's reach
  bool matched;
};

// A piece of a memoised result's nodes: `count` nodes stored from `first` on, or, when `entry` is
// not kNoEntry, all nodes of that nested memoised result. Nested results are stored once, so the
// memo table holds each node at most once however deeply results nest.
struct MemoSegment {
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t entry;
};

// A memoised result among the current nodes: its first node and its entry.
struct MemoRef {
  std::uint32_t node_index;
  std::uint32_t entry;
};

// The state of one parse. Rule functions return true on a match, with the position after it and
// the rule's node appended; on failure the position and the node list are as they were.
class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options)
      : s_(text.empty() ? "" : text.data()),
        n_(static_cast<std::uint32_t>(text.size())),
        nodes_(64 + n_ / 2),
        attempts_(64),
        memoize_(options.memoize),
        shortcuts_(options.shortcuts),
        memo_(0),
        memo_nodes_(0),
        memo_segments_(0),
        memo_attempts_(0),
        refs_(0) {
    if (memoize_) {
      const std::size_t heads = (std::size_t{n_} + 1) * kMemoRuleCount;
      memo_head_.reset(new std::uint32_t[heads]);
      fill_charged(memo_head_.get(), heads, kNoEntry);
    }
  }

  // Runs `start` at position 0. Throws NestingTooDeep.
  bool run(Rule start) { return dispatch(start); }

  std::uint32_t node_count() const { return nodes_.size(); }
  std::unique_ptr<TreeEntry[]> take_nodes() { return nodes_.take(); }
  std::int64_t attempt_position() const { return attempt_pos_; }
  // The rules recorded at the attempt position, in no particular order, possibly repeated.
  std::vector<Rule> attempts() const {
    std::vector<Rule> rules(attempts_.begin(), attempts_.end());
    for (std::size_t i = 0; i < kRuleCount; ++i) {
      if (settled_.test(i)) rules.push_back(static_cast<Rule>(i));
    }
    return rules;
  }

 private:
  // ---- Matching primitives ---------------------------------------------------------------------

  bool at_end() const { return pos_ >= n_; }
  unsigned char peek() const { return static_cast<unsigned char>(s_[pos_]); }

  KESTRIN_ALWAYS_INLINE bool lit(char c) {
    if (pos_ < n_ && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  KESTRIN_ALWAYS_INLINE bool lit(std::string_view text) {
    if (n_ - pos_ < text.size() || std::string_view(s_ + pos_, text.size()) != text) return false;
    pos_ += static_cast<std::uint32_t>(text.size());
    return true;
  }
  // `lower` is lower-case ASCII letters; the input matches it folding only 'A'..'Z'.
  KESTRIN_ALWAYS_INLINE bool ilit(std::string_view lower) {
    if (n_ - pos_ < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
      if ((static_cast<unsigned char>(s_[pos_ + i]) | 0x20) !=
          static_cast<unsigned char>(lower[i])) {
        return false;
      }
    }
    pos_ += static_cast<std::uint32_t>(lower.size());
    return true;
  }
  KESTRIN_ALWAYS_INLINE bool digit() {
    if (pos_ < n_ && is_digit(peek())) {
      ++pos_;
      return true;
    }
    return false;
  }
  // ANY: one whole character.
  KESTRIN_ALWAYS_INLINE bool any() {
    if (pos_ >= n_) return false;
    pos_ += std::min(utf8_length(peek()), n_ - pos_);
    return true;
  }
  // The word-boundary lookahead of keywords: no ASCII letter or digit follows.
  KESTRIN_ALWAYS_INLINE bool boundary() const {
    return pos_ >= n_ || !(is_ascii_letter(peek()) || is_digit(peek()));
  }

  // ---- Combinators -----------------------------------------------------------------------------

  // The implicit separator between elements of normal rules: WHITESPACE* ~ (COMMENT ~
  // WHITESPACE*)*. Always true, so it chains inside sequences: `a() && sep() && b()`.
  KESTRIN_ALWAYS_INLINE bool sep() {
    if (atomic_ || pos_ >= n_) return true;
    const unsigned char c = peek();
    if (!is_whitespace(c) && c != '/') return true;
    return skip_separator();
  }
  bool skip_separator() {
    for (;;) {
      while (pos_ < n_ && is_whitespace(peek())) ++pos_;
      if (pos_ + 1 >= n_ || s_[pos_] != '/' || (s_[pos_ + 1] != '*' && s_[pos_ + 1] != '/') ||
          !COMMENT()) {
        return true;
      }
    }
  }

  // A sequence or alternative that gives back everything on failure.
  template <typename F>
  KESTRIN_ALWAYS_INLINE bool group(F&& f) {
    const std::uint32_t start = pos_;
    const std::uint32_t mark = nodes_.size();
    if (f()) return true;
    pos_ = start;
    truncate_nodes(mark);
    return false;
  }
  // A?
  template <typename F>
  KESTRIN_ALWAYS_INLINE bool opt(F&& f) {
    group(f);
    return true;
  }
  // A*: the first A without a separator before it, each further one after a separator; a separator
  // not followed by an A is given back. Each repetition charges one unit of work, so that a long
  // run of labels, list items or comment characters answers an interrupt like any other loop.
  template <typename F>
  KESTRIN_ALWAYS_INLINE bool star(F&& f) {
    if (!group(f)) return true;
    for (;;) {
      charge_work(1);
      const std::uint32_t start = pos_;
      const std::uint32_t mark = nodes_.size();
      sep();
      if (!f()) {
        pos_ = start;
        truncate_nodes(mark);
        return true;
      }
    }
  }
  // A+ is A ~ A*: the separator after the first A stays consumed.
  template <typename F>
  KESTRIN_ALWAYS_INLINE bool plus(F&& f) {
    return group(f) && sep() && star(f);
  }

  // ---- Rule calls and the furthest-failure record -----------------------------------------------

  // The attempt count noted when a rule starts at `position`: the current count when the record
  // stands at that position, else the start of the current record.
  KESTRIN_ALWAYS_INLINE std::uint32_t noted_at(std::uint32_t position) const {
    return position == attempt_pos_ ? attempts_.size() : attempt_base_;
  }

  // Records that `rule`, started at `position` when the count was `noted`, failed.
  void track(Rule rule, std::uint32_t position, std::uint32_t noted) {
    if (position < attempt_pos_) return;
    if (position > attempt_pos_) {
      move_attempt_position(position);
      attempts_.push(rule);
      return;
    }
    if (attempts_.size() == noted + 1) return;
    attempts_.truncate(noted);
    attempts_.push(rule);
  }

  // A rule with children: its node opens before the body runs and closes after it.
  template <typename Body>
  KESTRIN_ALWAYS_INLINE bool rule(Rule r, Body&& body) {
    const std::uint32_t start = pos_;
    if (atomic_) {
      if (body()) return true;
      pos_ = start;
      return false;
    }
    const std::uint32_t noted = noted_at(start);
    const std::uint32_t mark = nodes_.size();
    TreeEntry& opening = nodes_.push();
    opening.start = start;
    opening.rule = r;
    if (body()) {
      TreeEntry& entry = nodes_[mark];
      entry.end = pos_;
      entry.size = nodes_.size() - mark;
      return true;
    }
    truncate_nodes(mark);
    pos_ = start;
    track(r, start, noted);
    return false;
  }

  // A rule that never has children: an atomic rule (kAtomic: its body runs atomically), or a
  // normal rule that matches literals only. Its node is appended once it has matched.
  template <bool kAtomic, typename Body>
  KESTRIN_ALWAYS_INLINE bool leaf(Rule r, Body&& body) {
    const std::uint32_t start = pos_;
    if (atomic_) {
      if (body()) return true;
      pos_ = start;
      return false;
    }
    const std::uint32_t noted = noted_at(start);
    if constexpr (kAtomic) atomic_ = true;
    const bool matched = body();
    if constexpr (kAtomic) atomic_ = false;
    if (matched) {
      TreeEntry& entry = nodes_.push();
      entry.start = start;
      entry.end = pos_;
      entry.size = 1;
      entry.rule = r;
      return true;
    }
    pos_ = start;
    track(r, start, noted);
    return false;
  }

  // Whether alternatives may be skipped at next byte `c` (see `unless`): shortcuts are on and no
  // separator begins here, since at a separator an alternative that begins with an optional
  // element would skip it and fail further on.
  bool may_skip(int c) const { return shortcuts_ && c != '/' && !(c >= 0 && is_whitespace(c)); }
  // The byte at the position, or -1 at the end of the text.
  int next_byte() const { return pos_ < n_ ? peek() : -1; }
  static bool is_symbol_start(int c) {
    return c >= 0 && (is_ascii_letter(static_cast<unsigned char>(c)) || c == '_' || c == '`');
  }

  // Runs `alternative`, a rule call in a normal context, unless `ruled_out` says that it cannot
  // match at the next byte. It then fails at once, and the one entry, `record`, that running it
  // would leave in the furthest-failure record is kept back: every rule it would try fails at the
  // same position without reaching a nesting rule, and such a failure leaves the rule itself, or
  // the single more specific rule that it recorded. Entries kept back are recorded before the next
  // alternative runs and by `flush_skipped`, which the caller runs after its last alternative.
  // Callers rule alternatives out only where `may_skip` allows.
  template <typename F>
  KESTRIN_ALWAYS_INLINE bool unless(bool ruled_out, Rule record, F&& alternative) {
    if (ruled_out) {
      skipped_[skipped_count_++] = record;
      return false;
    }
    flush_skipped();
    return alternative();
  }
  KESTRIN_ALWAYS_INLINE void flush_skipped() {
    if (skipped_count_ != 0) record_skipped();
  }
  // Records the entries kept back as the failures, one after another at the position, that they
  // stand for: each of them is appended when the record stands at the position.
  void record_skipped() {
    if (pos_ >= attempt_pos_) {
      if (pos_ > attempt_pos_) move_attempt_position(pos_);
      attempts_.append(skipped_, skipped_ + skipped_count_);
    }
    skipped_count_ = 0;
  }

  // A silent rule that runs atomically: no node, no record.
  template <typename Body>
  bool silent_atomic(Body&& body) {
    const std::uint32_t start = pos_;
    const bool outer = atomic_;
    atomic_ = true;
    const bool matched = body();
    atomic_ = outer;
    if (!matched) pos_ = start;
    return matched;
  }

  // Counts one level of nesting for the duration of a rule call.
  class Nest {
   public:
    explicit Nest(Parser& parser) : parser_(parser) {
      if (parser_.depth_ == kMaxNestingDepth) throw NestingTooDeep{parser_.pos_, false};
      if (stack_runs_short(parser_.stack_floor_)) throw NestingTooDeep{parser_.pos_, true};
      charge_work(1);  // a nesting rule starts each expression, pattern and clause
      if (++parser_.depth_ > parser_.deepest_) parser_.deepest_ = parser_.depth_;
    }
    ~Nest() { --parser_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser& parser_;
  };

  // Moves the record to `position`, further than it stood: everything recorded before goes.
  void move_attempt_position(std::int64_t position) {
    attempts_.truncate(attempt_base_);
    settled_.reset();
    attempt_pos_ = position;
  }

  // Drops the nodes from `mark` on, and the memoised results among them.
  KESTRIN_ALWAYS_INLINE void truncate_nodes(std::uint32_t mark) {
    nodes_.truncate(mark);
    while (refs_.size() != 0 && refs_.back().node_index >= mark) refs_.truncate(refs_.size() - 1);
  }

  // When a memoised rule that started at `start` returns and the record stands further on, no rule
  // still running started at the record's position, so none will remove the attempts listed
  // there: they become settled. This keeps the list short however often memoised results that
  // failed further on are replayed.
  void settle_attempts_after(std::uint32_t start) {
    if (start >= attempt_pos_) return;
    for (const Rule* rule = attempts_.begin() + attempt_base_; rule != attempts_.end(); ++rule) {
      settled_.set(static_cast<std::size_t>(*rule));
    }
    attempts_.truncate(attempt_base_);
  }

  // Runs `call` (a rule call) through the memo table. A result found for the same rule and
  // position is replayed when the run it stands for stayed within the nesting bound counted from
  // the current depth: its nodes are appended and its effect on the furthest-failure record is
  // applied. Otherwise the rule runs against an empty record, so that its own effect can be known,
  // and that effect is then merged into the record that was current. Only results of runs that
  // reached further memoised calls are stored: the others did work bounded by the text they read,
  // and running them again costs no more than storing them.
  template <typename Call>
  bool memoized(MemoRule memo_rule, Call&& call) {
    if (!memoize_ || atomic_ || memo_rule == kNoMemo) return call();
    ++memo_calls_;
    const std::uint32_t start = pos_;
    const std::size_t head_index = std::size_t{start} * kMemoRuleCount + memo_rule;
    const std::uint32_t found = memo_head_[head_index];
    if (found != kNoEntry) {
      // Too deep from here the run would throw NestingTooDeep; it is not stored twice.
      if (depth_ + memo_[found].height > kMaxNestingDepth) return call();
      return replay(found);
    }
    const std::uint64_t calls_before = memo_calls_;
    const std::uint32_t outer_deepest = deepest_;
    deepest_ = depth_;
    const std::int64_t outer_position = attempt_pos_;
    const std::uint32_t outer_base = attempt_base_;
    const RuleSet outer_settled = settled_;
    const std::uint32_t inner_base = attempts_.size();
    attempt_pos_ = -1;
    attempt_base_ = inner_base;
    settled_.reset();
    const std::uint32_t mark = nodes_.size();
    const std::uint32_t refs_mark = refs_.size();
    const bool matched = call();
    if (memo_calls_ != calls_before) store(head_index, start, matched, mark, refs_mark);
    deepest_ = std::max(deepest_, outer_deepest);

    // Merge the rule's record into the outer one.
    attempt_base_ = outer_base;
    if (attempt_pos_ < outer_position) {
      attempts_.truncate(inner_base);
      attempt_pos_ = outer_position;
      settled_ = outer_settled;
    } else if (attempt_pos_ > outer_position) {
      attempts_.erase(outer_base, inner_base);
    } else {
      settled_ |= outer_settled;
    }
    settle_attempts_after(start);
    return matched;
  }

  // Stores the result of the run of a rule from `start` whose nodes begin at `mark` and whose
  // nested memoised results are recorded from `refs_mark` on.
  void store(std::size_t head_index, std::uint32_t start, bool matched, std::uint32_t mark,
             std::uint32_t refs_mark) {
    MemoEntry entry;
    entry.height = deepest_ - depth_;
    entry.start = start;
    entry.end = pos_;
    entry.matched = matched;
    entry.node_count = nodes_.size() - mark;
    entry.segments_offset = memo_segments_.size();
    std::uint32_t cursor = mark;
    auto store_nodes = [&](std::uint32_t until) {
      if (until == cursor) return;
      memo_segments_.push(MemoSegment{memo_nodes_.size(), until - cursor, kNoEntry});
      memo_nodes_.append(nodes_.begin() + cursor, nodes_.begin() + until);
    };
    for (const MemoRef* ref = refs_.begin() + refs_mark; ref != refs_.end(); ++ref) {
      charge_work(1);
      store_nodes(ref->node_index);
      memo_segments_.push(MemoSegment{0, 0, ref->entry});
      cursor = ref->node_index + memo_[ref->entry].node_count;
    }
    store_nodes(nodes_.size());
    entry.segments_count = memo_segments_.size() - entry.segments_offset;
    entry.attempt_position = attempt_pos_;
    entry.settled = settled_;
    entry.attempts_offset = memo_attempts_.size();
    entry.attempts_count = attempts_.size() - attempt_base_;
    memo_attempts_.append(attempts_.begin() + attempt_base_, attempts_.end());
    const auto index = static_cast<std::uint32_t>(memo_.size());
    memo_head_[head_index] = index;
    memo_.push(entry);
    if (matched) {
      refs_.truncate(refs_mark);
      refs_.push(MemoRef{mark, index});
    }
  }

  bool replay(std::uint32_t index) {
    const MemoEntry& entry = memo_[index];
    deepest_ = std::max(deepest_, depth_ + entry.height);
    if (entry.matched) {
      refs_.push(MemoRef{nodes_.size(), index});
      append_nodes(entry);
      pos_ = entry.end;
    }
    if (entry.attempt_position >= attempt_pos_) {
      if (entry.attempt_position > attempt_pos_) move_attempt_position(entry.attempt_position);
      const Rule* first = memo_attempts_.begin() + entry.attempts_offset;
      attempts_.append(first, first + entry.attempts_count);
      settled_ |= entry.settled;
    }
    settle_attempts_after(entry.start);
    return entry.matched;
  }

  // Appends the nodes of a memoised result. Recurses once per level of nested results, which nest
  // no deeper than the nesting bound allows.
  void append_nodes(const MemoEntry& entry) {
    const MemoSegment* segments = memo_segments_.begin() + entry.segments_offset;
    for (std::uint32_t i = 0; i < entry.segments_count; ++i) {
      const MemoSegment& segment = segments[i];
      if (segment.entry == kNoEntry) {
        const TreeEntry* first = memo_nodes_.begin() + segment.first;
        nodes_.append(first, first + segment.count);
      } else {
        append_nodes(memo_[segment.entry]);
      }
    }
  }

  // ---- Lexical rules ----------------------------------------------------------------------------

  bool EOI() {
    return leaf<false>(Rule::EOI, [&]() KESTRIN_LAMBDA_INLINE { return at_end(); });
  }
  bool WHITESPACE() {
    return silent_atomic([&] {
      if (at_end() || !is_whitespace(peek())) return false;
      ++pos_;
      return true;
    });
  }
  bool COMMENT() {
    return silent_atomic([&] { return block_comment() || line_comment(); });
  }
  bool block_comment() {
    return group([&] {
      return lit("/*") && sep() && star([&] {
               return !(n_ - pos_ >= 2 && s_[pos_] == '*' && s_[pos_ + 1] == '/') && any();
             }) &&
             sep() && lit("*/");
    });
  }
  bool line_comment() {
    return group([&] {
      return lit("//") && sep() &&
             star([&] { return !at_end() && peek() != '\n' && peek() != '\r' && any(); });
    });
  }
  bool symbol() {
    return leaf<true>(Rule::symbol, [&]() KESTRIN_LAMBDA_INLINE {
      return escaped_symbolic_name() || unescaped_symbolic_name();
    });
  }
  bool escaped_symbolic_name() {
    return leaf<true>(Rule::escaped_symbolic_name, [&]() KESTRIN_LAMBDA_INLINE {
      if (!lit('`')) return false;
      for (;;) {
        charge_work(1);
        if (at_end()) return false;
        if (peek() != '`') {
          any();
        } else if (n_ - pos_ >= 2 && s_[pos_ + 1] == '`') {
          pos_ += 2;
        } else {
          ++pos_;
          return true;
        }
      }
    });
  }
  bool unescaped_symbolic_name() {
    return leaf<true>(Rule::unescaped_symbolic_name, [&]() KESTRIN_LAMBDA_INLINE {
      if (at_end() || !(is_ascii_letter(peek()) || peek() == '_')) return false;
      ++pos_;
      while (pos_ < n_ && (is_ascii_letter(peek()) || is_digit(peek()) || peek() == '_')) ++pos_;
      return true;
    });
  }
  bool variable() {
    return rule(Rule::variable, [&]() KESTRIN_LAMBDA_INLINE { return symbol(); });
  }
  bool reserved_word() {
    return rule(Rule::reserved_word, [&]() KESTRIN_LAMBDA_INLINE {
      static constexpr Rule kWords[] = {Rule::ALL,        Rule::AND,    Rule::AS,       Rule::ASC,
                                        Rule::ASCENDING,  Rule::BY,     Rule::CALL,     Rule::CASE,
                                        Rule::CONTAINS,   Rule::CREATE, Rule::DELETE,   Rule::DESC,
                                        Rule::DESCENDING, Rule::DETACH, Rule::DISTINCT, Rule::ELSE,
                                        Rule::END,        Rule::ENDS,   Rule::EXISTS,   Rule::FALSE,
                                        Rule::FOREACH,    Rule::IN,     Rule::IS,       Rule::LIMIT,
                                        Rule::MATCH,      Rule::MERGE,  Rule::NOT};
      static constexpr Rule kWordsAfterNull[] = {
          Rule::ON,     Rule::OPTIONAL, Rule::OR,     Rule::ORDER, Rule::REMOVE, Rule::RETURN,
          Rule::SET,    Rule::SKIP,     Rule::STARTS, Rule::THEN,  Rule::TRUE,   Rule::UNION,
          Rule::UNWIND, Rule::WHEN,     Rule::WHERE,  Rule::WITH,  Rule::XOR,    Rule::YIELD};
      for (Rule word : kWords) {
        if (keyword(word)) return true;
      }
      if (ilit("null")) return true;
      for (Rule word : kWordsAfterNull) {
        if (keyword(word)) return true;
      }
      return false;
    });
  }

  // ---- Keywords ---------------------------------------------------------------------------------

  template <Rule R>
  bool kw() {
    return keyword(R);
  }
  KESTRIN_ALWAYS_INLINE bool keyword(Rule r) {
    return leaf<true>(r, [&]() KESTRIN_LAMBDA_INLINE {
      if (r == Rule::ASC) return (ilit("ascending") || ilit("asc")) && boundary();
      if (r == Rule::DESC) return (ilit("descending") || ilit("desc")) && boundary();
      return ilit(kKeywords.words[static_cast<std::size_t>(r)]) && boundary();
    });
  }

  // ---- Literals ---------------------------------------------------------------------------------

  bool literal() {
    return rule(Rule::literal, [&]() KESTRIN_LAMBDA_INLINE {
      return number_literal() || string_literal() || boolean_literal() || null_literal() ||
             map_literal() || list_literal();
    });
  }
  bool number_literal() {
    return leaf<true>(Rule::number_literal, [&]() KESTRIN_LAMBDA_INLINE {
      lit('-');
      return double_literal() || integer_literal();
    });
  }
  bool double_literal() {
    return leaf<true>(Rule::double_literal, [&]() KESTRIN_LAMBDA_INLINE {
      return exponent_decimal_real() || regular_decimal_real() || leading_dot_decimal();
    });
  }
  // ('0'..'9')+ inside an atomic rule.
  bool digits() {
    if (!digit()) return false;
    while (digit()) {
    }
    return true;
  }
  bool exponent_decimal_real() {
    return leaf<true>(Rule::exponent_decimal_real, [&]() KESTRIN_LAMBDA_INLINE {
      const bool mantissa =
          group([&] { return digits() && opt([&] { return lit('.') && digits(); }); }) ||
          group([&] { return lit('.') && digits(); });
      if (!mantissa || !(lit('e') || lit('E'))) return false;
      if (!lit('+')) lit('-');
      return digits();
    });
  }
  bool regular_decimal_real() {
    return leaf<true>(Rule::regular_decimal_real,
                      [&]() KESTRIN_LAMBDA_INLINE { return digits() && lit('.') && digits(); });
  }
  bool leading_dot_decimal() {
    return leaf<true>(Rule::leading_dot_decimal,
                      [&]() KESTRIN_LAMBDA_INLINE { return lit('.') && digits(); });
  }
  bool integer_literal() {
    return leaf<true>(Rule::integer_literal, [&]() KESTRIN_LAMBDA_INLINE {
      return hex_integer() || octal_integer() || digits();
    });
  }
  bool hex_integer() {
    return leaf<true>(Rule::hex_integer, [&]() KESTRIN_LAMBDA_INLINE {
      if (!lit("0x") || at_end() || !is_hex_digit(peek())) return false;
      while (pos_ < n_ && is_hex_digit(peek())) ++pos_;
      return true;
    });
  }
  bool octal_integer() {
    return leaf<true>(Rule::octal_integer, [&]() KESTRIN_LAMBDA_INLINE {
      auto octal = [&] { return pos_ < n_ && peek() >= '0' && peek() <= '7'; };
      if (!lit("0o") || !octal()) return false;
      while (octal()) ++pos_;
      return true;
    });
  }
  bool string_literal() {
    return leaf<true>(Rule::string_literal, [&]() KESTRIN_LAMBDA_INLINE {
      if (at_end() || (peek() != '"' && peek() != '\'')) return false;
      const char quote = s_[pos_++];
      for (;;) {
        charge_work(1);
        if (at_end()) return false;
        const char c = s_[pos_];
        if (c == quote) {
          ++pos_;
          return true;
        }
        if (c == '\\') {
          if (!escape_sequence()) return false;
        } else {
          any();
        }
      }
    });
  }
  bool escape_sequence() {
    return leaf<true>(Rule::escape_sequence, [&]() KESTRIN_LAMBDA_INLINE {
      if (!lit('\\') || at_end()) return false;
      switch (peek()) {
        case '\'':
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': ++pos_; return true;
        default: return unicode_escape();
      }
    });
  }
  bool unicode_escape() {
    return leaf<true>(Rule::unicode_escape, [&]() KESTRIN_LAMBDA_INLINE {
      if (!lit('u') || n_ - pos_ < 4) return false;
      for (std::uint32_t i = 0; i < 4; ++i) {
        if (!is_hex_digit(static_cast<unsigned char>(s_[pos_ + i]))) return false;
      }
      pos_ += 4;
      return true;
    });
  }
  bool boolean_literal() {
    return rule(Rule::boolean_literal,
                [&]() KESTRIN_LAMBDA_INLINE { return kw<Rule::TRUE>() || kw<Rule::FALSE>(); });
  }
  bool null_literal() {
    return leaf<true>(Rule::null_literal,
                      [&]() KESTRIN_LAMBDA_INLINE { return ilit("null") && boundary(); });
  }
  bool map_literal() {
    return rule(Rule::map_literal, [&]() KESTRIN_LAMBDA_INLINE {
      return lit('{') && sep() && opt([&] { return comma_list([&] { return map_entry(); }); }) &&
             sep() && lit('}');
    });
  }
  bool map_entry() {
    return rule(Rule::map_entry, [&]() KESTRIN_LAMBDA_INLINE {
      return property_key_name() && sep() && lit(':') && sep() && expression();
    });
  }
  bool list_literal() {
    return rule(Rule::list_literal, [&]() KESTRIN_LAMBDA_INLINE {
      return lit('[') && sep() && opt([&] { return comma_list([&] { return expression(); }); }) &&
             sep() && lit(']');
    });
  }
  bool parameter() {
    return rule(Rule::parameter, [&]() KESTRIN_LAMBDA_INLINE {
      return lit('$') && sep() && (symbol() || plus([&] { return digit(); }));
    });
  }

  // item ~ ("," ~ item)*
  template <typename F>
  bool comma_list(F&& item) {
    return item() && sep() && star([&] { return lit(',') && sep() && item(); });
  }

  // ---- Expressions ------------------------------------------------------------------------------

  bool expression() {
    return rule(Rule::expression, [&]() KESTRIN_LAMBDA_INLINE { return or_expression(); });
  }
  // operand ~ (op ~ operand)*
  template <typename Operand, typename Operator>
  bool operator_chain(Operand&& operand, Operator&& op) {
    return operand() && sep() && star([&] { return op() && sep() && operand(); });
  }
  bool or_expression() {
    return rule(Rule::or_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return operator_chain([&] { return xor_expression(); }, [&] { return kw<Rule::OR>(); });
    });
  }
  bool xor_expression() {
    return rule(Rule::xor_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return operator_chain([&] { return and_expression(); }, [&] { return kw<Rule::XOR>(); });
    });
  }
  bool and_expression() {
    return rule(Rule::and_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return operator_chain([&] { return not_expression(); }, [&] { return kw<Rule::AND>(); });
    });
  }
  bool not_expression() {
    return rule(Rule::not_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return star([&] { return kw<Rule::NOT>(); }) && sep() && comparison_expression();
    });
  }
  bool comparison_expression() {
    return rule(Rule::comparison_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return in_expression() && sep() && star([&] { return partial_comparison_expression(); });
    });
  }
  bool partial_comparison_expression() {
    return rule(Rule::partial_comparison_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return comparison_operator() && sep() && in_expression();
    });
  }
  bool comparison_operator() {
    return leaf<false>(Rule::comparison_operator, [&]() KESTRIN_LAMBDA_INLINE {
      return lit("<>") || lit("<=") || lit(">=") || lit('<') || lit('>') || lit('=');
    });
  }
  bool in_expression() {
    return rule(Rule::in_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return add_subtract_expression() && sep() &&
             opt([&] { return kw<Rule::IN>() && sep() && add_subtract_expression(); });
    });
  }
  bool add_subtract_expression() {
    return rule(Rule::add_subtract_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return operator_chain([&] { return multiply_divide_expression(); },
                            [&] { return PLUS() || MINUS(); });
    });
  }
  bool PLUS() {
    return leaf<false>(Rule::PLUS, [&]() KESTRIN_LAMBDA_INLINE { return lit('+'); });
  }
  bool MINUS() {
    return leaf<false>(Rule::MINUS, [&]() KESTRIN_LAMBDA_INLINE { return lit('-'); });
  }
  bool MULT() {
    return leaf<false>(Rule::MULT, [&]() KESTRIN_LAMBDA_INLINE { return lit('*'); });
  }
  bool DIV() {
    return leaf<false>(Rule::DIV, [&]() KESTRIN_LAMBDA_INLINE { return lit('/'); });
  }
  bool MOD() {
    return leaf<false>(Rule::MOD, [&]() KESTRIN_LAMBDA_INLINE { return lit('%'); });
  }
  bool REGEX_MATCH() {
    return leaf<false>(Rule::REGEX_MATCH, [&]() KESTRIN_LAMBDA_INLINE { return lit("=~"); });
  }
  bool multiply_divide_expression() {
    return rule(Rule::multiply_divide_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return operator_chain([&] { return power_expression(); },
                            [&] { return MULT() || DIV() || MOD(); });
    });
  }
  bool power_expression() {
    return rule(Rule::power_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return operator_chain([&] { return unary_expression(); }, [&] { return lit('^'); });
    });
  }
  bool unary_expression() {
    return rule(Rule::unary_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return star([&] { return PLUS() || MINUS(); }) && sep() &&
             string_list_null_predicate_expression();
    });
  }
  bool string_list_null_predicate_expression() {
    return rule(Rule::string_list_null_predicate_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return property_or_labels_expression() && sep() && opt([&] {
               const int c = next_byte();
               const int letter = c | 0x20;
               const bool skip = may_skip(c);
               const bool matched =
                   unless(skip && letter != 's' && letter != 'e' && letter != 'c' &&
                              letter != 'i' && c != '=',
                          Rule::predicate_expression, [&] { return predicate_expression(); });
               flush_skipped();
               return matched;
             });
    });
  }
  bool predicate_expression() {
    return rule(Rule::predicate_expression,
                [&]() KESTRIN_LAMBDA_INLINE { return string_predicate() || null_predicate(); });
  }
  bool string_predicate() {
    return rule(Rule::string_predicate, [&]() KESTRIN_LAMBDA_INLINE {
      const bool op = group([&] { return kw<Rule::STARTS>() && sep() && kw<Rule::WITH_KW>(); }) ||
                      group([&] { return kw<Rule::ENDS>() && sep() && kw<Rule::WITH_KW>(); }) ||
                      kw<Rule::CONTAINS>() || REGEX_MATCH();
      return op && sep() && property_or_labels_expression();
    });
  }
  bool null_predicate() {
    return rule(Rule::null_predicate, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::IS>() && sep() && opt([&] { return kw<Rule::NOT>(); }) && sep() &&
             kw<Rule::NULL_>();
    });
  }
  bool property_or_labels_expression() {
    return rule(Rule::property_or_labels_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return atom() && sep() && star([&] {
               const int c = next_byte();
               const bool skip = may_skip(c);
               const bool matched =
                   unless(skip && c != '.', Rule::property_lookup,
                          [&] { return property_lookup(); }) ||
                   unless(skip && c != '[', Rule::bracket_access,
                          [&] { return bracket_access(); }) ||
                   unless(skip && c != ':', Rule::node_label, [&] { return node_labels(); });
               flush_skipped();
               return matched;
             });
    });
  }
  bool bracket_access() {
    return rule(Rule::bracket_access, [&]() KESTRIN_LAMBDA_INLINE {
      if (!lit('[')) return false;
      Nest nest(*this);
      return sep() && bracket_contents() && sep() && lit(']');
    });
  }
  bool bracket_contents() {
    return rule(Rule::bracket_contents,
                [&]() KESTRIN_LAMBDA_INLINE { return slice_expression() || bracket_expression(); });
  }
  bool slice_expression() {
    return rule(Rule::slice_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return opt([&] { return bracket_expression(); }) && sep() && lit("..") && sep() &&
             opt([&] { return bracket_expression(); });
    });
  }
  bool bracket_expression() {
    return memoized(kMemoBracketExpression, [&] {
      return rule(Rule::bracket_expression, [&]() KESTRIN_LAMBDA_INLINE {
        return operator_chain([&] { return bracket_unary(); },
                              [&] { return PLUS() || MINUS() || MULT() || DIV() || MOD(); });
      });
    });
  }
  bool bracket_unary() {
    return rule(Rule::bracket_unary, [&]() KESTRIN_LAMBDA_INLINE {
      return opt([&] { return PLUS() || MINUS(); }) && sep() && bracket_atom();
    });
  }
  bool bracket_atom() {
    return rule(Rule::bracket_atom, [&]() KESTRIN_LAMBDA_INLINE {
      return literal() || parameter() || function_invocation() || parenthesized_expression() ||
             variable();
    });
  }

  // ---- Atoms ------------------------------------------------------------------------------------

  bool atom() {
    Nest nest(*this);
    // Atoms that begin with a digit, a quote, "$", "-" or "." are literals or parameters, which
    // hold no nested atom; only the others are worth memoising.
    const int first = next_byte();
    const bool flat = first == '"' || first == '\'' || first == '$' || first == '-' ||
                      first == '.' || (first >= 0 && is_digit(first));
    return memoized(flat ? kNoMemo : kMemoAtom, [&] {
      return rule(Rule::atom, [&]() KESTRIN_LAMBDA_INLINE {
        // Each alternative below is skipped when the next byte cannot begin it; `record` is the
        // one failure record that running it would then leave (its own rule, or the single rule
        // it tried first).
        const int c = next_byte();
        const int letter = c | 0x20;  // the lower-case letter when c is an ASCII letter
        const bool word = is_symbol_start(c);
        const bool skip = may_skip(c);
        const bool matched =
            unless(
                skip && !(is_digit(c) || c == '-' || c == '.' || c == '"' || c == '\'' ||
                          letter == 't' || letter == 'f' || letter == 'n' || c == '{' || c == '['),
                Rule::literal, [&] { return literal(); }) ||
            unless(skip && c != '$', Rule::parameter, [&] { return parameter(); }) ||
            unless(skip && letter != 'c', Rule::CASE, [&] { return case_expression(); }) ||
            unless(skip && letter != 'c', Rule::count_all, [&] { return count_all(); }) ||
            unless(skip && c != '[', Rule::list_comprehension,
                   [&] { return list_comprehension(); }) ||
            unless(skip && c != '[', Rule::pattern_comprehension,
                   [&] { return pattern_comprehension(); }) ||
            unless(skip && letter != 'a' && letter != 'n' && letter != 's', Rule::quantifier,
                   [&] { return quantifier(); }) ||
            unless(skip && letter != 'r', Rule::reduce_expression,
                   [&] { return reduce_expression(); }) ||
            unless(skip && letter != 'e', Rule::extract_expression,
                   [&] { return extract_expression(); }) ||
            unless(skip && letter != 'a', Rule::all_expression,
                   [&] { return word_quantifier(Rule::all_expression, "all"); }) ||
            unless(skip && letter != 'a', Rule::any_expression,
                   [&] { return word_quantifier(Rule::any_expression, "any"); }) ||
            unless(skip && letter != 'n', Rule::none_expression,
                   [&] { return word_quantifier(Rule::none_expression, "none"); }) ||
            unless(skip && letter != 's', Rule::single_expression,
                   [&] { return word_quantifier(Rule::single_expression, "single"); }) ||
            unless(skip && c != '(', Rule::node_pattern, [&] { return relationships_pattern(); }) ||
            unless(skip && !word, Rule::function_name, [&] { return function_invocation(); }) ||
            unless(skip && letter != 'e', Rule::EXISTS, [&] { return existential_subquery(); }) ||
            unless(skip && c != '(', Rule::parenthesized_expression,
                   [&] { return parenthesized_expression(); }) ||
            unless(skip && !word, Rule::symbol, [&] { return variable(); });
        flush_skipped();
        return matched;
      });
    });
  }
  bool case_expression() {
    return rule(Rule::case_expression, [&]() KESTRIN_LAMBDA_INLINE {
      auto tail = [&] {
        return plus([&] { return case_alternatives(); }) && sep() &&
               opt([&] { return else_clause(); }) && sep() && kw<Rule::END>();
      };
      return kw<Rule::CASE>() && sep() &&
             (group([&] { return expression() && sep() && tail(); }) || group(tail));
    });
  }
  bool case_alternatives() {
    return rule(Rule::case_alternatives, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::WHEN>() && sep() && expression() && sep() && kw<Rule::THEN>() && sep() &&
             expression();
    });
  }
  bool else_clause() {
    return rule(Rule::else_clause,
                [&]() KESTRIN_LAMBDA_INLINE { return kw<Rule::ELSE>() && sep() && expression(); });
  }
  bool count_all() {
    return rule(Rule::count_all, [&]() KESTRIN_LAMBDA_INLINE {
      return ilit("count") && sep() && lit('(') && sep() && lit('*') && sep() && lit(')');
    });
  }
  bool list_comprehension() {
    return rule(Rule::list_comprehension, [&]() KESTRIN_LAMBDA_INLINE {
      return lit('[') && sep() && filter_expression() && sep() &&
             opt([&] { return lit('|') && sep() && expression(); }) && sep() && lit(']');
    });
  }
  bool pattern_comprehension() {
    return rule(Rule::pattern_comprehension, [&]() KESTRIN_LAMBDA_INLINE {
      return lit('[') && sep() && opt([&] { return symbol() && sep() && lit('='); }) && sep() &&
             relationships_pattern() && sep() && opt([&] { return where_clause(); }) && sep() &&
             lit('|') && sep() && expression() && sep() && lit(']');
    });
  }
  bool filter_expression() {
    return rule(Rule::filter_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return symbol() && sep() && kw<Rule::IN>() && sep() && expression() && sep() &&
             opt([&] { return kw<Rule::WHERE>() && sep() && expression(); });
    });
  }
  bool quantifier() {
    return rule(Rule::quantifier, [&]() KESTRIN_LAMBDA_INLINE {
      return (kw<Rule::ALL>() || kw<Rule::ANY_KW>() || kw<Rule::NONE>() || kw<Rule::SINGLE>()) &&
             sep() && lit('(') && sep() && filter_expression() && sep() && lit(')');
    });
  }
  // all_expression, any_expression, none_expression and single_expression:
  // ^word ~ "(" ~ filter_expression ~ ")".
  bool word_quantifier(Rule r, std::string_view word) {
    return rule(r, [&]() KESTRIN_LAMBDA_INLINE {
      return ilit(word) && sep() && lit('(') && sep() && filter_expression() && sep() && lit(')');
    });
  }
  bool reduce_expression() {
    return rule(Rule::reduce_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return ilit("reduce") && sep() && lit('(') && sep() && symbol() && sep() && lit('=') &&
             sep() && expression() && sep() && lit(',') && sep() && symbol() && sep() &&
             kw<Rule::IN>() && sep() && expression() && sep() && lit('|') && sep() &&
             expression() && sep() && lit(')');
    });
  }
  bool extract_expression() {
    return rule(Rule::extract_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return ilit("extract") && sep() && lit('(') && sep() && filter_expression() && sep() &&
             opt([&] { return lit('|') && sep() && expression(); }) && sep() && lit(')');
    });
  }
  bool relationships_pattern() {
    return rule(Rule::relationships_pattern, [&]() KESTRIN_LAMBDA_INLINE {
      return node_pattern() && sep() && plus([&] { return pattern_element_chain(); });
    });
  }
  bool function_invocation() {
    return rule(Rule::function_invocation, [&]() KESTRIN_LAMBDA_INLINE {
      return function_name() && sep() && lit('(') && sep() &&
             opt([&] { return kw<Rule::DISTINCT>(); }) && sep() &&
             opt([&] { return comma_list([&] { return expression(); }); }) && sep() && lit(')');
    });
  }
  bool function_name() {
    return rule(Rule::function_name,
                [&]() KESTRIN_LAMBDA_INLINE { return namespace_() && sep() && symbol(); });
  }
  bool existential_subquery() {
    return rule(Rule::existential_subquery, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::EXISTS>() && sep() && lit('{') && sep() &&
             (regular_query() ||
              group([&] { return pattern() && sep() && opt([&] { return where_clause(); }); })) &&
             sep() && lit('}');
    });
  }
  bool parenthesized_expression() {
    return rule(Rule::parenthesized_expression, [&]() KESTRIN_LAMBDA_INLINE {
      return lit('(') && sep() && expression() && sep() && lit(')');
    });
  }
  bool expression_list() {
    return rule(Rule::expression_list,
                [&]() KESTRIN_LAMBDA_INLINE { return comma_list([&] { return expression(); }); });
  }

  // ---- Patterns ---------------------------------------------------------------------------------

  bool pattern() {
    return rule(Rule::pattern,
                [&]() KESTRIN_LAMBDA_INLINE { return comma_list([&] { return pattern_part(); }); });
  }
  bool pattern_part() {
    return rule(Rule::pattern_part, [&]() KESTRIN_LAMBDA_INLINE {
      return opt([&] { return symbol() && sep() && lit('='); }) && sep() &&
             anonymous_pattern_part();
    });
  }
  bool anonymous_pattern_part() {
    return rule(Rule::anonymous_pattern_part, [&]() KESTRIN_LAMBDA_INLINE {
      return shortest_path_pattern() || all_shortest_paths_pattern() || pattern_element();
    });
  }
  bool shortest_path_pattern() {
    return rule(Rule::shortest_path_pattern, [&]() KESTRIN_LAMBDA_INLINE {
      return ilit("shortestpath") && sep() && lit('(') && sep() && pattern_element() && sep() &&
             lit(')');
    });
  }
  bool all_shortest_paths_pattern() {
    return rule(Rule::all_shortest_paths_pattern, [&]() KESTRIN_LAMBDA_INLINE {
      return ilit("allshortestpaths") && sep() && lit('(') && sep() && pattern_element() && sep() &&
             lit(')');
    });
  }
  bool pattern_element() {
    return rule(Rule::pattern_element, [&]() KESTRIN_LAMBDA_INLINE {
      return group([&] {
               return node_pattern() && sep() && star([&] { return pattern_element_chain(); });
             }) ||
             group([&] {
               if (!lit('(')) return false;
               Nest nest(*this);
               return sep() && pattern_element() && sep() && lit(')');
             });
    });
  }
  bool pattern_element_chain() {
    return rule(Rule::pattern_element_chain, [&]() KESTRIN_LAMBDA_INLINE {
      return relationship_pattern() && sep() && node_pattern();
    });
  }
  bool node_pattern() {
    return rule(Rule::node_pattern, [&]() KESTRIN_LAMBDA_INLINE {
      return lit('(') && sep() && opt([&] { return symbol(); }) && sep() &&
             opt([&] { return node_labels(); }) && sep() && opt([&] { return properties(); }) &&
             sep() && lit(')');
    });
  }
  bool node_labels() {
    return rule(Rule::node_labels,
                [&]() KESTRIN_LAMBDA_INLINE { return plus([&] { return node_label(); }); });
  }
  bool node_label() {
    return rule(Rule::node_label,
                [&]() KESTRIN_LAMBDA_INLINE { return lit(':') && sep() && symbol(); });
  }
  bool relationship_pattern() {
    return rule(Rule::relationship_pattern, [&]() KESTRIN_LAMBDA_INLINE {
      return opt([&] { return left_arrow_head(); }) && sep() && lit('-') && sep() &&
             opt([&] { return rel_detail(); }) && sep() && lit('-') && sep() &&
             opt([&] { return right_arrow_head(); });
    });
  }
  bool left_arrow_head() {
    return leaf<false>(Rule::left_arrow_head, [&]() KESTRIN_LAMBDA_INLINE { return lit('<'); });
  }
  bool right_arrow_head() {
    return leaf<false>(Rule::right_arrow_head, [&]() KESTRIN_LAMBDA_INLINE { return lit('>'); });
  }
  bool rel_detail() {
    return rule(Rule::rel_detail, [&]() KESTRIN_LAMBDA_INLINE {
      return lit('[') && sep() && opt([&] { return symbol(); }) && sep() &&
             opt([&] { return rel_types(); }) && sep() && opt([&] { return range_literal(); }) &&
             sep() && opt([&] { return properties(); }) && sep() && lit(']');
    });
  }
  bool rel_types() {
    return rule(Rule::rel_types, [&]() KESTRIN_LAMBDA_INLINE {
      return lit(':') && sep() && rel_type_name() && sep() && star([&] {
               return lit('|') && sep() && opt([&] { return lit(':'); }) && sep() &&
                      rel_type_name();
             });
    });
  }
  bool rel_type_name() {
    return rule(Rule::rel_type_name, [&]() KESTRIN_LAMBDA_INLINE { return symbol(); });
  }
  bool range_literal() {
    return rule(Rule::range_literal, [&]() KESTRIN_LAMBDA_INLINE {
      auto upper = [&] { return lit("..") && sep() && opt([&] { return integer_literal(); }); };
      return lit('*') && sep() && opt([&] {
               return group([&] { return integer_literal() && sep() && opt(upper); }) ||
                      group(upper);
             });
    });
  }
  bool properties() {
    return rule(Rule::properties,
                [&]() KESTRIN_LAMBDA_INLINE { return map_literal() || parameter(); });
  }
  bool property_expr() {
    return rule(Rule::property_expr, [&]() KESTRIN_LAMBDA_INLINE {
      return atom() && sep() && plus([&] { return property_lookup(); });
    });
  }
  bool property_lookup() {
    return rule(Rule::property_lookup,
                [&]() KESTRIN_LAMBDA_INLINE { return lit('.') && sep() && property_key_name(); });
  }
  bool property_key_name() {
    return rule(Rule::property_key_name, [&]() KESTRIN_LAMBDA_INLINE { return symbol(); });
  }

  // ---- Statements and clauses -------------------------------------------------------------------

  bool script() {
    return rule(Rule::script, [&]() KESTRIN_LAMBDA_INLINE {
      return pos_ == 0 && sep() && statement() && sep() &&
             star([&] { return lit(';') && sep() && statement(); }) && sep() &&
             opt([&] { return lit(';'); }) && sep() && EOI();
    });
  }
  bool statement() {
    return rule(Rule::statement,
                [&]() KESTRIN_LAMBDA_INLINE { return query() || schema_command(); });
  }
  bool schema_command() {
    return rule(Rule::schema_command, [&]() KESTRIN_LAMBDA_INLINE {
      return create_index() || drop_index() || create_constraint() || drop_constraint();
    });
  }
  // ":" ~ symbol ~ "(" ~ property_key_name ~ ")", the label and property of an index command.
  bool index_target() {
    return lit(':') && sep() && symbol() && sep() && lit('(') && sep() && property_key_name() &&
           sep() && lit(')');
  }
  bool create_index() {
    return rule(Rule::create_index, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::CREATE>() && sep() && kw<Rule::INDEX>() && sep() &&
             opt([&] { return kw<Rule::ON>() && sep() && index_target(); });
    });
  }
  bool drop_index() {
    return rule(Rule::drop_index, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::DROP_KW>() && sep() && kw<Rule::INDEX>() && sep() && kw<Rule::ON>() &&
             sep() && index_target();
    });
  }
  // CONSTRAINT ~ ON ~ constraint_pattern ~ ASSERT ~ constraint_expr, after CREATE or DROP_KW.
  bool constraint_tail() {
    return kw<Rule::CONSTRAINT>() && sep() && kw<Rule::ON>() && sep() && constraint_pattern() &&
           sep() && kw<Rule::ASSERT>() && sep() && constraint_expr();
  }
  bool create_constraint() {
    return rule(Rule::create_constraint, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::CREATE>() && sep() && constraint_tail();
    });
  }
  bool drop_constraint() {
    return rule(Rule::drop_constraint, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::DROP_KW>() && sep() && constraint_tail();
    });
  }
  bool constraint_pattern() {
    return rule(Rule::constraint_pattern, [&]() KESTRIN_LAMBDA_INLINE {
      return group([&] {
               return lit('(') && sep() && symbol() && sep() && lit(':') && sep() && symbol() &&
                      sep() && lit(')');
             }) ||
             group([&] {
               return lit("()") && sep() && lit("-[") && sep() && symbol() && sep() && lit(':') &&
                      sep() && symbol() && sep() && lit("]->") && sep() && lit("()");
             });
    });
  }
  bool constraint_expr() {
    return rule(Rule::constraint_expr, [&]() KESTRIN_LAMBDA_INLINE {
      return symbol() && sep() && lit('.') && sep() && symbol() && sep() && kw<Rule::IS>() &&
             sep() &&
             (group([&] { return kw<Rule::NOT>() && sep() && kw<Rule::NULL_>(); }) ||
              kw<Rule::UNIQUE>());
    });
  }
  bool query() {
    return rule(Rule::query,
                [&]() KESTRIN_LAMBDA_INLINE { return regular_query() || standalone_call(); });
  }
  bool regular_query() {
    return rule(Rule::regular_query, [&]() KESTRIN_LAMBDA_INLINE {
      return single_query() && sep() && star([&] { return union_clause(); });
    });
  }
  bool single_query() {
    return rule(Rule::single_query,
                [&]() KESTRIN_LAMBDA_INLINE { return plus([&] { return clause(); }); });
  }
  bool union_clause() {
    return rule(Rule::union_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::UNION>() && sep() && opt([&] { return kw<Rule::ALL>(); }) && sep() &&
             single_query();
    });
  }
  bool standalone_call() {
    return rule(Rule::standalone_call, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::CALL>() && sep() && procedure_call();
    });
  }
  bool clause() {
    return rule(Rule::clause, [&]() KESTRIN_LAMBDA_INLINE {
      // Skipped alternatives as in `atom`: a clause that cannot begin with the next byte leaves
      // its first keyword (its own rule when it tried two).
      const int c = next_byte();
      const int letter = c | 0x20;
      const bool skip = may_skip(c);
      const bool matched =
          unless(skip && letter != 'o' && letter != 'm', Rule::match_clause,
                 [&] { return match_clause(); }) ||
          unless(skip && letter != 'u', Rule::UNWIND, [&] { return unwind_clause(); }) ||
          unless(skip && letter != 'm', Rule::MERGE, [&] { return merge_clause(); }) ||
          unless(skip && letter != 'c', Rule::CREATE, [&] { return create_clause(); }) ||
          unless(skip && letter != 's', Rule::SET, [&] { return set_clause(); }) ||
          unless(skip && letter != 'd', Rule::delete_clause, [&] { return delete_clause(); }) ||
          unless(skip && letter != 'r', Rule::REMOVE, [&] { return remove_clause(); }) ||
          unless(skip && letter != 'f', Rule::FOREACH, [&] { return foreach_clause(); }) ||
          unless(skip && letter != 'w', Rule::WITH, [&] { return with_clause(); }) ||
          unless(skip && letter != 'r', Rule::RETURN, [&] { return return_clause(); }) ||
          unless(skip && letter != 'c', Rule::CALL, [&] { return call_clause(); });
      flush_skipped();
      return matched;
    });
  }
  bool match_clause() {
    return rule(Rule::match_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return opt([&] { return kw<Rule::OPTIONAL>(); }) && sep() && kw<Rule::MATCH>() && sep() &&
             pattern() && sep() && star([&] { return hint(); }) && sep() &&
             opt([&] { return where_clause(); });
    });
  }
  bool hint() {
    return rule(Rule::hint, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::USING>() && sep() && (index_hint() || scan_hint() || join_hint());
    });
  }
  bool index_hint() {
    return rule(Rule::index_hint, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::INDEX>() && sep() && symbol() && sep() && index_target();
    });
  }
  bool scan_hint() {
    return rule(Rule::scan_hint, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::SCAN>() && sep() && symbol() && sep() && lit(':') && sep() && symbol();
    });
  }
  bool join_hint() {
    return rule(Rule::join_hint, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::JOIN>() && sep() && kw<Rule::ON>() && sep() &&
             comma_list([&] { return symbol(); });
    });
  }
  bool create_clause() {
    return rule(Rule::create_clause,
                [&]() KESTRIN_LAMBDA_INLINE { return kw<Rule::CREATE>() && sep() && pattern(); });
  }
  bool merge_clause() {
    return rule(Rule::merge_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::MERGE>() && sep() && pattern_part() && sep() &&
             star([&] { return merge_action(); });
    });
  }
  bool merge_action() {
    return rule(Rule::merge_action, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::ON>() && sep() && (kw<Rule::MATCH>() || kw<Rule::CREATE>()) && sep() &&
             set_clause();
    });
  }
  bool delete_clause() {
    return rule(Rule::delete_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return opt([&] { return kw<Rule::DETACH>(); }) && sep() && kw<Rule::DELETE>() && sep() &&
             expression_list();
    });
  }
  bool set_clause() {
    return rule(Rule::set_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::SET>() && sep() && comma_list([&] { return set_item(); });
    });
  }
  bool set_item() {
    return rule(Rule::set_item, [&]() KESTRIN_LAMBDA_INLINE {
      return group([&] { return property_expr() && sep() && lit('=') && sep() && expression(); }) ||
             group([&] { return symbol() && sep() && lit('=') && sep() && expression(); }) ||
             group([&] {
               return symbol() && sep() &&
                      (group([&] { return lit("+=") && sep() && expression(); }) || node_labels());
             });
    });
  }
  bool remove_clause() {
    return rule(Rule::remove_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::REMOVE>() && sep() && comma_list([&] { return remove_item(); });
    });
  }
  bool remove_item() {
    return rule(Rule::remove_item, [&]() KESTRIN_LAMBDA_INLINE {
      return property_expr() || group([&] { return symbol() && sep() && node_labels(); });
    });
  }
  bool with_clause() {
    return rule(Rule::with_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::WITH>() && sep() && projection_body() && sep() &&
             opt([&] { return where_clause(); });
    });
  }
  bool return_clause() {
    return rule(Rule::return_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::RETURN>() && sep() && projection_body();
    });
  }
  bool projection_body() {
    return rule(Rule::projection_body, [&]() KESTRIN_LAMBDA_INLINE {
      return opt([&] { return kw<Rule::DISTINCT>(); }) && sep() && projection_items() && sep() &&
             opt([&] { return order_clause(); }) && sep() && opt([&] { return skip_clause(); }) &&
             sep() && opt([&] { return limit_clause(); });
    });
  }
  bool projection_items() {
    return rule(Rule::projection_items, [&]() KESTRIN_LAMBDA_INLINE {
      auto items_after = [&] {
        return star([&] { return lit(',') && sep() && projection_item(); });
      };
      return group([&] { return lit('*') && sep() && items_after(); }) ||
             group([&] { return projection_item() && sep() && items_after(); });
    });
  }
  bool projection_item() {
    return rule(Rule::projection_item, [&]() KESTRIN_LAMBDA_INLINE {
      return expression() && sep() && opt([&] { return kw<Rule::AS>() && sep() && symbol(); });
    });
  }
  bool unwind_clause() {
    return rule(Rule::unwind_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::UNWIND>() && sep() && expression() && sep() && kw<Rule::AS>() && sep() &&
             symbol();
    });
  }
  bool foreach_clause() {
    return rule(Rule::foreach_clause, [&]() KESTRIN_LAMBDA_INLINE {
      if (!kw<Rule::FOREACH>()) return false;
      Nest nest(*this);
      return sep() && lit('(') && sep() && symbol() && sep() && kw<Rule::IN>() && sep() &&
             expression() && sep() && lit('|') && sep() && plus([&] { return update_clause(); }) &&
             sep() && lit(')');
    });
  }
  bool update_clause() {
    return rule(Rule::update_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return create_clause() || merge_clause() || set_clause() || delete_clause() ||
             remove_clause() || foreach_clause();
    });
  }
  bool call_clause() {
    return rule(Rule::call_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::CALL>() && sep() && procedure_call() && sep() &&
             opt([&] { return yield_clause(); });
    });
  }
  bool procedure_call() {
    return rule(Rule::procedure_call, [&]() KESTRIN_LAMBDA_INLINE {
      return procedure_name() && sep() && opt([&] {
               return lit('(') && sep() &&
                      opt([&] { return comma_list([&] { return expression(); }); }) && sep() &&
                      lit(')');
             });
    });
  }
  bool procedure_name() {
    return rule(Rule::procedure_name,
                [&]() KESTRIN_LAMBDA_INLINE { return namespace_() && sep() && symbol(); });
  }
  bool namespace_() {
    return rule(Rule::namespace_, [&]() KESTRIN_LAMBDA_INLINE {
      return star([&] { return symbol() && sep() && lit('.'); });
    });
  }
  bool yield_clause() {
    return rule(Rule::yield_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::YIELD>() && sep() && yield_items() && sep() &&
             opt([&] { return where_clause(); });
    });
  }
  bool yield_items() {
    return rule(Rule::yield_items, [&]() KESTRIN_LAMBDA_INLINE {
      return lit('*') || comma_list([&] { return yield_item(); });
    });
  }
  bool yield_item() {
    return rule(Rule::yield_item, [&]() KESTRIN_LAMBDA_INLINE {
      return symbol() && sep() && opt([&] { return kw<Rule::AS>() && sep() && symbol(); });
    });
  }
  bool where_clause() {
    return rule(Rule::where_clause,
                [&]() KESTRIN_LAMBDA_INLINE { return kw<Rule::WHERE>() && sep() && expression(); });
  }
  bool order_clause() {
    return rule(Rule::order_clause, [&]() KESTRIN_LAMBDA_INLINE {
      return kw<Rule::ORDER>() && sep() && kw<Rule::BY>() && sep() &&
             comma_list([&] { return order_item(); });
    });
  }
  bool order_item() {
    return rule(Rule::order_item, [&]() KESTRIN_LAMBDA_INLINE {
      return expression() && sep() && opt([&] { return kw<Rule::ASC>() || kw<Rule::DESC>(); });
    });
  }
  bool skip_clause() {
    return rule(Rule::skip_clause,
                [&]() KESTRIN_LAMBDA_INLINE { return kw<Rule::SKIP>() && sep() && expression(); });
  }
  bool limit_clause() {
    return rule(Rule::limit_clause,
                [&]() KESTRIN_LAMBDA_INLINE { return kw<Rule::LIMIT>() && sep() && expression(); });
  }

  // ---- Start rules ------------------------------------------------------------------------------

  bool dispatch(Rule start);

  const char* s_;
  std::uint32_t n_;
  std::uint32_t pos_ = 0;
  bool atomic_ = false;
  std::uint32_t depth_ = 0;
  std::uint32_t deepest_ = 0;  // the greatest depth reached in the current memoised run
  // Nesting stops short of this stack address too, whatever the thread's stack size.
  const std::uintptr_t stack_floor_ = stack_floor();
  PodStack<TreeEntry> nodes_;

  // The furthest-failure record: the attempt position and the rules recorded there. While a
  // memoised rule runs for the first time, the record is its own (position -1 when empty) and
  // occupies `attempts_` from `attempt_base_` on; the entries before belong to the callers.
  std::int64_t attempt_pos_ = 0;
  std::uint32_t attempt_base_ = 0;
  PodStack<Rule> attempts_;
  RuleSet settled_;

  bool memoize_;
  bool shortcuts_;
  // Failure records of skipped alternatives, not yet recorded (see `unless`).
  Rule skipped_[24];
  std::uint32_t skipped_count_ = 0;
  // Per (position, memoised rule): its entry or kNoEntry.
  std::unique_ptr<std::uint32_t[]> memo_head_;
  PodStack<MemoEntry> memo_;
  std::uint64_t memo_calls_ = 0;  // memoised calls so far
  PodStack<TreeEntry> memo_nodes_;
  PodStack<MemoSegment> memo_segments_;
  PodStack<Rule> memo_attempts_;
  // The memoised results among `nodes_`, outermost ones only, in node order.
  PodStack<MemoRef> refs_;
};

bool Parser::dispatch(Rule start) {
  switch (start) {
    case Rule::EOI: return EOI();
    case Rule::WHITESPACE: return WHITESPACE();
    case Rule::COMMENT: return COMMENT();
    case Rule::block_comment: return block_comment();
    case Rule::line_comment: return line_comment();
    case Rule::script: return script();
    case Rule::statement: return statement();
    case Rule::schema_command: return schema_command();
    case Rule::create_index: return create_index();
    case Rule::drop_index: return drop_index();
    case Rule::create_constraint: return create_constraint();
    case Rule::drop_constraint: return drop_constraint();
    case Rule::constraint_pattern: return constraint_pattern();
    case Rule::constraint_expr: return constraint_expr();
    case Rule::query: return query();
    case Rule::regular_query: return regular_query();
    case Rule::single_query: return single_query();
    case Rule::union_clause: return union_clause();
    case Rule::standalone_call: return standalone_call();
    case Rule::clause: return clause();
    case Rule::match_clause: return match_clause();
    case Rule::hint: return hint();
    case Rule::index_hint: return index_hint();
    case Rule::scan_hint: return scan_hint();
    case Rule::join_hint: return join_hint();
    case Rule::create_clause: return create_clause();
    case Rule::merge_clause: return merge_clause();
    case Rule::merge_action: return merge_action();
    case Rule::delete_clause: return delete_clause();
    case Rule::set_clause: return set_clause();
    case Rule::set_item: return set_item();
    case Rule::remove_clause: return remove_clause();
    case Rule::remove_item: return remove_item();
    case Rule::with_clause: return with_clause();
    case Rule::return_clause: return return_clause();
    case Rule::projection_body: return projection_body();
    case Rule::projection_items: return projection_items();
    case Rule::projection_item: return projection_item();
    case Rule::unwind_clause: return unwind_clause();
    case Rule::foreach_clause: return foreach_clause();
    case Rule::update_clause: return update_clause();
    case Rule::call_clause: return call_clause();
    case Rule::procedure_call: return procedure_call();
    case Rule::procedure_name: return procedure_name();
    case Rule::namespace_: return namespace_();
    case Rule::yield_clause: return yield_clause();
    case Rule::yield_items: return yield_items();
    case Rule::yield_item: return yield_item();
    case Rule::where_clause: return where_clause();
    case Rule::order_clause: return order_clause();
    case Rule::order_item: return order_item();
    case Rule::skip_clause: return skip_clause();
    case Rule::limit_clause: return limit_clause();
    case Rule::pattern: return pattern();
    case Rule::pattern_part: return pattern_part();
    case Rule::anonymous_pattern_part: return anonymous_pattern_part();
    case Rule::shortest_path_pattern: return shortest_path_pattern();
    case Rule::all_shortest_paths_pattern: return all_shortest_paths_pattern();
    case Rule::pattern_element: return pattern_element();
    case Rule::pattern_element_chain: return pattern_element_chain();
    case Rule::node_pattern: return node_pattern();
    case Rule::node_labels: return node_labels();
    case Rule::node_label: return node_label();
    case Rule::relationship_pattern: return relationship_pattern();
    case Rule::left_arrow_head: return left_arrow_head();
    case Rule::right_arrow_head: return right_arrow_head();
    case Rule::dash: return lit('-');
    case Rule::rel_detail: return rel_detail();
    case Rule::rel_types: return rel_types();
    case Rule::rel_type_name: return rel_type_name();
    case Rule::range_literal: return range_literal();
    case Rule::properties: return properties();
    case Rule::property_expr: return property_expr();
    case Rule::property_lookup: return property_lookup();
    case Rule::property_key_name: return property_key_name();
    case Rule::expression: return expression();
    case Rule::or_expression: return or_expression();
    case Rule::xor_expression: return xor_expression();
    case Rule::and_expression: return and_expression();
    case Rule::not_expression: return not_expression();
    case Rule::comparison_expression: return comparison_expression();
    case Rule::partial_comparison_expression: return partial_comparison_expression();
    case Rule::comparison_operator: return comparison_operator();
    case Rule::in_expression: return in_expression();
    case Rule::add_subtract_expression: return add_subtract_expression();
    case Rule::PLUS: return PLUS();
    case Rule::MINUS: return MINUS();
    case Rule::multiply_divide_expression: return multiply_divide_expression();
    case Rule::MULT: return MULT();
    case Rule::DIV: return DIV();
    case Rule::MOD: return MOD();
    case Rule::power_expression: return power_expression();
    case Rule::unary_expression: return unary_expression();
    case Rule::string_list_null_predicate_expression:
      return string_list_null_predicate_expression();
    case Rule::predicate_expression: return predicate_expression();
    case Rule::string_predicate: return string_predicate();
    case Rule::REGEX_MATCH: return REGEX_MATCH();
    case Rule::null_predicate: return null_predicate();
    case Rule::property_or_labels_expression: return property_or_labels_expression();
    case Rule::bracket_access: return bracket_access();
    case Rule::bracket_contents: return bracket_contents();
    case Rule::slice_expression: return slice_expression();
    case Rule::bracket_expression: return bracket_expression();
    case Rule::bracket_unary: return bracket_unary();
    case Rule::bracket_atom: return bracket_atom();
    case Rule::atom: return atom();
    case Rule::literal: return literal();
    case Rule::number_literal: return number_literal();
    case Rule::double_literal: return double_literal();
    case Rule::exponent_decimal_real: return exponent_decimal_real();
    case Rule::regular_decimal_real: return regular_decimal_real();
    case Rule::leading_dot_decimal: return leading_dot_decimal();
    case Rule::integer_literal: return integer_literal();
    case Rule::hex_integer: return hex_integer();
    case Rule::octal_integer: return octal_integer();
    case Rule::string_literal: return string_literal();
    case Rule::escape_sequence: return escape_sequence();
    case Rule::unicode_escape: return unicode_escape();
    case Rule::boolean_literal: return boolean_literal();
    case Rule::null_literal: return null_literal();
    case Rule::map_literal: return map_literal();
    case Rule::map_entry: return map_entry();
    case Rule::list_literal: return list_literal();
    case Rule::parameter: return parameter();
    case Rule::case_expression: return case_expression();
    case Rule::case_alternatives: return case_alternatives();
    case Rule::else_clause: return else_clause();
    case Rule::count_all: return count_all();
    case Rule::list_comprehension: return list_comprehension();
    case Rule::pattern_comprehension: return pattern_comprehension();
    case Rule::filter_expression: return filter_expression();
    case Rule::quantifier: return quantifier();
    case Rule::reduce_expression: return reduce_expression();
    case Rule::extract_expression: return extract_expression();
    case Rule::all_expression: return word_quantifier(Rule::all_expression, "all");
    case Rule::any_expression: return word_quantifier(Rule::any_expression, "any");
    case Rule::none_expression: return word_quantifier(Rule::none_expression, "none");
    case Rule::single_expression: return word_quantifier(Rule::single_expression, "single");
    case Rule::relationships_pattern: return relationships_pattern();
    case Rule::function_invocation: return function_invocation();
    case Rule::function_name: return function_name();
    case Rule::existential_subquery: return existential_subquery();
    case Rule::parenthesized_expression: return parenthesized_expression();
    case Rule::variable: return variable();
    case Rule::expression_list: return expression_list();
    case Rule::symbol: return symbol();
    case Rule::escaped_symbolic_name: return escaped_symbolic_name();
    case Rule::unescaped_symbolic_name: return unescaped_symbolic_name();
    case Rule::reserved_word: return reserved_word();
    case Rule::COMMA: return lit(',');
    default: return keyword(start);  // the keyword rules
  }
}

// ---- Error text ---------------------------------------------------------------------------------
// The loops over the text charge one unit of work per byte: the error of a long text walks it.

// Line and column (from 1) of byte `position`: "\r\n" and "\n" end a line, a lone "\r" is an
// ordinary character, and columns count characters.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t position) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < position;) {
    charge_work(1);
    const char c = text[i];
    if (c == '\n' || (c == '\r' && i + 1 < position && text[i + 1] == '\n')) {
      i += c == '\n' ? 1 : 2;
      ++line;
      column = 1;
    } else {
      i += utf8_length(static_cast<unsigned char>(c));
      ++column;
    }
  }
  return {line, column};
}

// The line holding `position`, from after the last "\n" before it to after the first "\n" at or
// after it; line breaks are shown as symbols when the position stands on one, else removed.
std::string prepared_source_line(std::string_view text, std::size_t position) {
  const std::size_t before =
      position == 0 ? std::string_view::npos : text.rfind('\n', position - 1);
  const std::size_t begin = before == std::string_view::npos ? 0 : before + 1;
  const std::size_t newline = text.find('\n', position);
  const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
  const bool show_breaks =
      position < text.size() && (text[position] == '\n' || text[position] == '\r');
  std::string line;
  line.reserve(end - begin);
  for (char c : text.substr(begin, end - begin)) {
    charge_work(1);
    if (c == '\r' || c == '\n') {
      if (show_breaks) line += c == '\r' ? "\u240D" : "\u240A";
    } else {
      line += c;
    }
  }
  return line;
}

void append_rule_list(std::string& out, const std::vector<Rule>& rules) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out += rules.size() == 2 ? " or " : (i + 1 == rules.size() ? ", or " : ", ");
    out += rule_name(rules[i]);
  }
}

}  // namespace

SyntaxError SyntaxError::at(Kind kind, std::string_view text, std::size_t position,
                            std::vector<Rule> positives) {
  SyntaxError error;
  error.kind = kind;
  std::sort(positives.begin(), positives.end());
  positives.erase(std::unique(positives.begin(), positives.end()), positives.end());
  error.positives = std::move(positives);
  error.position = position;
  std::tie(error.line, error.column) = line_and_column(text, position);
  error.source_line = prepared_source_line(text, position);
  return error;
}

std::string SyntaxError::message() const {
  std::string out;
  switch (kind) {
    case Kind::Expected:
      if (!negatives.empty()) {
        out += "unexpected ";
        append_rule_list(out, negatives);
        if (!positives.empty()) out += "; expected ";
      } else if (!positives.empty()) {
        out += "expected ";
      } else {
        out += "unknown parsing error";
      }
      append_rule_list(out, positives);
      break;
    case Kind::NestingTooDeep:
      out += "nesting too deep: more than ";
      out += std::to_string(kMaxNestingDepth);
      out += " levels of nested expressions, lists, maps, patterns or subqueries";
      break;
    case Kind::NestingTooDeepForStack: out += "nesting too deep for this thread's stack"; break;
    case Kind::TextTooLong:
      out += "query text too long: the limit is ";
      out += std::to_string(kMaxTextBytes - 1);
      out += " bytes";
      break;
  }
  return out;
}

std::string SyntaxError::text() const {
  if (kind == Kind::TextTooLong) return message();
  const std::string line_number = std::to_string(line);
  const std::string pad(line_number.size(), ' ');
  std::string marker;
  std::size_t characters = 0;
  for (char c : source_line) {
    charge_work(1);
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // inside a character
    if (characters + 1 >= column) break;
    ++characters;
    marker += c == '\t' ? '\t' : ' ';
  }
  marker += "^---";
  std::string out;
  out.reserve(64 + 2 * source_line.size());
  out += pad + "--> " + line_number + ":" + std::to_string(column) + "\n";
  out += pad + " |\n";
  out += line_number + " | " + source_line + "\n";
  out += pad + " | " + marker + "\n";
  out += pad + " |\n";
  out += pad + " = " + message();
  return out;
}

std::variant<ParseTree, SyntaxError> CypherParser::try_parse(Rule start, std::string_view text,
                                                             const ParseOptions& options) {
  if (text.size() >= kMaxTextBytes) {
    SyntaxError error;
    error.kind = SyntaxError::Kind::TextTooLong;
    return error;
  }
  if (text.data() == nullptr) text = std::string_view("", 0);  // nodes point into the text
  Parser parser(text, options);
  try {
    if (parser.run(start)) {
      const std::uint32_t count = parser.node_count();
      return ParseTree(text, parser.take_nodes(), count);
    }
  } catch (const NestingTooDeep& too_deep) {
    return SyntaxError::at(too_deep.for_stack ? SyntaxError::Kind::NestingTooDeepForStack
                                              : SyntaxError::Kind::NestingTooDeep,
                           text, too_deep.position);
  }
  return SyntaxError::at(SyntaxError::Kind::Expected, text,
                         static_cast<std::size_t>(parser.attempt_position()), parser.attempts());
}

ParseTree CypherParser::parse(Rule start, std::string_view text) {
  auto result = try_parse(start, text);
  if (auto* error = std::get_if<SyntaxError>(&result)) throw ParseError::syntax(error->text());
  return std::move(std::get<ParseTree>(result));
}

}  // namespace kestrin::grammar
