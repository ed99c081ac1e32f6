// The system's errors as the dump file's messages quote them.
#pragma once

#include <string>
#include <system_error>

namespace kestrin::dump {

// The system's description of `error_number` followed by " (os error N)".
inline std::string os_error_text(int error_number) {
  std::string text = std::generic_category().message(error_number);
  text += " (os error ";
  text += std::to_string(error_number);
  text += ')';
  return text;
}

}  // namespace kestrin::dump
