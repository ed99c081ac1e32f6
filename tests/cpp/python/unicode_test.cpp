// The Unicode case mappings and White_Space checked against the interpreter's own, for every code
// point, and final sigma over random texts built around capital sigmas.
#include "kestrin/common/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "embedded.hpp"
#include "kestrin/common/unicode_tables.hpp"

namespace kestrin::python {
namespace {

using testing::evaluate;
using testing::run;
using testing::take_error;

std::string_view bytes_of(PyObject* item) {
  return {PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item))};
}

// Checks `convert` over the texts of the list `sources` against the UTF-8 bytes of the list
// `expected` (both bound in the shared namespace); returns the number of differences.
// Whether the interpreter describes the Unicode version of the tables (else its answers differ).
bool same_unicode_version() {
  PyRef version = evaluate("__import__('unicodedata').unidata_version");
  return version &&
         std::string_view(PyUnicode_AsUTF8(version.get())) == unicode_tables::kUnicodeVersion;
}

template <typename Convert>
int mismatches(const char* sources, const char* expected, Convert convert) {
  PyRef from = evaluate(sources);
  PyRef to = evaluate(expected);
  EXPECT_TRUE(from && to) << take_error();
  if (!from || !to) return -1;
  int differences = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(from.get()); ++i) {
    const std::string_view text = bytes_of(PyList_GET_ITEM(from.get(), i));
    const std::string_view want = bytes_of(PyList_GET_ITEM(to.get(), i));
    const std::string got = convert(text);
    if (got != want && ++differences <= 5) {
      ADD_FAILURE() << "text " << i << ": got \"" << got << "\", want \"" << want << "\"";
    }
  }
  return differences;
}

TEST(UnicodeAgainstInterpreter, CaseMappingsOfEveryCharacter) {
  if (!same_unicode_version()) GTEST_SKIP() << "another Unicode version than the tables";
  ASSERT_TRUE(run(
      "def case_block(first):\n"
      "    chars = [chr(c) for c in range(first, first + 0x10000) if not 0xD800 <= c <= 0xDFFF]\n"
      "    return ([c.encode() for c in chars], [c.lower().encode() for c in chars],\n"
      "            [c.upper().encode() for c in chars])\n"))
      << take_error();
  for (long first = 0; first < 0x110000; first += 0x10000) {
    const std::string call = "block = case_block(" + std::to_string(first) + ")\n";
    ASSERT_TRUE(run(call.c_str())) << take_error();
    EXPECT_EQ(mismatches("block[0]", "block[1]", unicode_lower), 0) << "plane " << first / 0x10000;
    EXPECT_EQ(mismatches("block[0]", "block[2]", unicode_upper), 0) << "plane " << first / 0x10000;
  }
}

TEST(UnicodeAgainstInterpreter, FinalSigmaInRandomTexts) {
  if (!same_unicode_version()) GTEST_SKIP() << "another Unicode version than the tables";
  // Capital sigmas among cased letters, case-ignorable characters (apostrophe, full stop, a
  // combining mark, a modifier letter, a format character) and characters that are neither.
  ASSERT_TRUE(
      run("import random\n"
          "rng = random.Random(7)\n"
          "alphabet = 'ΣΣΣΑaß\\'.\\u0301\\u02b0\\u00ad 1-\\u2028'\n"
          "texts = [''.join(rng.choice(alphabet) for _ in range(rng.randrange(1, 9)))\n"
          "         for _ in range(20000)]\n"
          "text_bytes = [t.encode() for t in texts]\n"
          "lowered_bytes = [t.lower().encode() for t in texts]\n"))
      << take_error();
  EXPECT_EQ(mismatches("text_bytes", "lowered_bytes", unicode_lower), 0);
}

TEST(UnicodeAgainstInterpreter, WhiteSpaceOfEveryCharacter) {
  if (!same_unicode_version()) GTEST_SKIP() << "another Unicode version than the tables";
  // isspace() also counts the information separators U+001C..U+001F, which are not White_Space.
  PyRef spaces =
      evaluate("[c for c in range(0x110000) if chr(c).isspace() and not 0x1C <= c <= 0x1F]");
  ASSERT_TRUE(spaces) << take_error();
  std::size_t next = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    const bool listed = next < static_cast<std::size_t>(PyList_GET_SIZE(spaces.get())) &&
                        PyLong_AsLong(PyList_GET_ITEM(spaces.get(), next)) == static_cast<long>(c);
    if (listed) ++next;
    ASSERT_EQ(is_unicode_white_space(c), listed) << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace kestrin::python
