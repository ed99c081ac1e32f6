// Pieces of the debug text of values for the other units that print structures of their own
// (records). The whole-value entry points are Value::debug_text and Value::append_debug_text.
//
// The debug text is a canonical structural text: two values have equal texts exactly when
// Value::key_equals holds. Printing is bounded by kMaxValueDepth (throws Error InvalidArgument).
#pragma once

#include <string>
#include <string_view>

#include "kestrin/value/value.hpp"

namespace kestrin {

// A text in double quotes with \" \\ \t \r \n \0 escaped, and non-printable or
// grapheme-extending code points as \u{hex}. Bytes that are not valid UTF-8 appear as \x{hex}.
void append_debug_quoted(std::string& out, std::string_view text);

// A map as "{", "key": value entries in insertion order separated by ", ", and "}".
void append_debug_map(std::string& out, const ValueMap& map);

}  // namespace kestrin
