// Interning a text, from a view or from a `Str` that becomes the table's copy.
#include "kestrin/graph/interned_texts.hpp"

namespace kestrin {

Str InternedTexts::intern(std::string_view text) {
  if (auto it = texts_.find(text); it != texts_.end()) return it->second;
  Str copy(text);
  texts_.emplace(copy.view(), copy);
  return copy;
}

Str InternedTexts::intern(const Str& text) {
  if (auto it = texts_.find(text.view()); it != texts_.end()) return it->second;
  texts_.emplace(text.view(), text);
  return text;
}

}  // namespace kestrin
