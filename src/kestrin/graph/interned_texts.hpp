// InternedTexts: a store's one copy of each text it keeps over and over (relationship types,
// property keys).
//
// Every text handed in comes back as the table's own `Str` of it, made on first use and kept for
// the table's lifetime, so records that carry the same key or type share one text: a scan that
// reads one key of many records compares by identity first (ValueMap::KeyHint) and keeps one copy
// in memory. The table keeps each text's hash beside it, so growing the table reads no text again.
// A failed insertion (allocation) leaves the table as it was (common/hash_table.hpp).
#pragma once

#include <cstddef>
#include <string_view>

#include "absl/hash/hash.h"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

class InternedTexts {
 public:
  // The table's copy of `text`.
  Str intern(std::string_view text);
  // The same for a text held as a Str; a text new to the table is kept as given, with no copy
  // (texts never change), so every later caller holding that Str already has the table's copy.
  Str intern(const Str& text);
  // The table's copy of `text` if it has one, else null; never inserts. The pointer is good until
  // the next text is taken in.
  const Str* find(std::string_view text) const {
    auto it = texts_.find<Probe>(probe(text));
    return it == texts_.end() ? nullptr : &it->text;
  }
  // Makes the keys of `properties` the table's copies (copying the map's entries first when the
  // map is shared and a key changes). Charges the work budget per key; when that throws, the keys
  // before are the table's and the map is whole.
  void intern_keys(ValueMap& properties) {
    properties.share_keys([this](const Str& key) {
      charge_work(1);
      return intern(key);
    });
  }

 private:
  struct Entry {
    Str text;
    std::size_t hash;
  };
  // A text looked up, with its hash. Hashed through absl::HashOf of the std::string_view (which
  // this build's absl hands to std::hash), not TextHash as the other text tables are: with
  // TextHash, the first calls of a scan of every relationship measured 12-15% slower, for a reason
  // not found; the table is looked up once per key of a record loaded and a few times per query.
  struct Probe {
    std::string_view text;
    std::size_t hash;
  };
  static Probe probe(std::string_view text) { return {text, absl::HashOf(text)}; }

  struct EntryHash {
    using is_transparent = void;
    std::size_t operator()(const Entry& entry) const noexcept { return entry.hash; }
    std::size_t operator()(const Probe& probe) const noexcept { return probe.hash; }
  };
  struct EntryEqual {
    using is_transparent = void;
    bool operator()(const Entry& a, const Entry& b) const noexcept {
      return a.hash == b.hash && a.text.view() == b.text.view();
    }
    bool operator()(const Entry& a, const Probe& b) const noexcept {
      return a.hash == b.hash && a.text.view() == b.text;
    }
  };

  // Takes in `text` (made by `make` when it is new).
  template <typename Make>
  Str take(std::string_view text, Make&& make);

  HashSet<Entry, EntryHash, EntryEqual> texts_;
};

}  // namespace kestrin
