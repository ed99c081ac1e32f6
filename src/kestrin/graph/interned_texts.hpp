// InternedTexts: a store's one copy of each text it keeps over and over (relationship types,
// property keys).
//
// Every text handed in comes back as the table's own `Str` of it, made on first use and kept for
// the table's lifetime, so records that carry the same key or type share one text: a scan that
// reads one key of many records compares by identity first (ValueMap::KeyHint) and keeps one copy
// in memory. A failed insertion (allocation) leaves the table as it was: it is a standard map,
// whose insertions change nothing when an allocation fails.
#pragma once

#include <string_view>
#include <unordered_map>

#include "absl/hash/hash.h"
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
  // The table's copy of `text` if it has one, else null; never inserts.
  const Str* find(std::string_view text) const {
    auto it = texts_.find(text);
    return it == texts_.end() ? nullptr : &it->second;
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
  // The keys view the values' texts, which never move.
  std::unordered_map<std::string_view, Str, absl::Hash<std::string_view>> texts_;
};

}  // namespace kestrin
