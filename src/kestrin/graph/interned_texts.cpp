// Interning a text, from a view or from a `Str` that becomes the table's copy.
#include "kestrin/graph/interned_texts.hpp"

namespace kestrin {

template <typename Make>
Str InternedTexts::take(std::string_view text, Make&& make) {
  const Probe key = probe(text);
  if (auto it = texts_.find<Probe>(key); it != texts_.end()) return it->text;
  Str kept = make();
  texts_.insert(Entry{kept, key.hash});
  return kept;
}

Str InternedTexts::intern(std::string_view text) {
  return take(text, [&] { return Str(text); });
}

Str InternedTexts::intern(const Str& text) {
  return take(text.view(), [&] { return text; });
}

}  // namespace kestrin
