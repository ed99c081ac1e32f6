#!/usr/bin/env python3
"""Writes src/kestrin/common/unicode_tables.hpp: the full default case mappings, the properties
that decide the final form of capital sigma, and White_Space.

Case mappings come from the interpreter's own full default mappings (str.lower and str.upper of a
single character: one character may map to several, no language-specific rules). Each direction is
a two-stage table: kXxxBlocks[c >> kCaseBlockShift] names a block of kXxxEntries, whose entry for
c is 0 (unchanged), an even number 2 * (target - c) (one character), or an odd number 2 * i + 1
where kCaseSequences[i] is a length followed by that many characters. Code points from
kCaseTableLimit on map to themselves.

Final sigma needs Cased and Case_Ignorable. Cased is Lowercase, Uppercase or titlecase letter.
Case_Ignorable is read off the interpreter's final-sigma rule itself (it is not exposed otherwise):
a character X is case-ignorable exactly when "A" X "Σ" and "AΣ" X lower-case to a final sigma
while X "Σ" does not. Both are inversion lists: c has the property exactly when the number of
entries less than or equal to c is odd.

White_Space is the interpreter's isspace() without U+001C..U+001F (information separators, which
isspace() counts by their bidirectional class but which are not White_Space).

Run:  python3 tools/gen_unicode_case_tables.py [output path]
The Unicode version must equal that of src/kestrin/value/unicode_escape_table.hpp, so that every
table of the engine describes one Unicode version; the header records it.
"""

import re
import sys
import unicodedata
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LIMIT_ALIGN = 1 << 8
INFORMATION_SEPARATORS = range(0x1C, 0x20)


def pinned_version():
    first = (ROOT / "src/kestrin/value/unicode_escape_table.hpp").read_text().splitlines()[0]
    match = re.search(r"from Unicode (\S+)\.", first)
    if not match:
        sys.exit("cannot read the Unicode version of unicode_escape_table.hpp")
    return match.group(1)


def case_mapping(convert):
    mapping = {}
    for code_point in range(0x110000):
        if 0xD800 <= code_point <= 0xDFFF:
            continue
        target = convert(chr(code_point))
        if target != chr(code_point):
            mapping[code_point] = [ord(c) for c in target]
    return mapping


def two_stage(mapping, sequences, sequence_index, shift):
    limit = (max(mapping) // LIMIT_ALIGN + 1) * LIMIT_ALIGN
    entries = []
    for code_point in range(limit):
        target = mapping.get(code_point)
        if target is None:
            entries.append(0)
        elif len(target) == 1:
            entries.append(2 * (target[0] - code_point))
        else:
            key = tuple(target)
            if key not in sequence_index:
                sequence_index[key] = len(sequences)
                sequences.extend([len(key), *key])
            entries.append(2 * sequence_index[key] + 1)
    size = 1 << shift
    blocks, block_of = [], {}
    stage1 = []
    for start in range(0, limit, size):
        block = tuple(entries[start:start + size])
        if block not in block_of:
            block_of[block] = len(blocks)
            blocks.append(block)
        stage1.append(block_of[block])
    return limit, stage1, blocks


def best_shift(lower, upper):
    def cost(shift):
        total = 0
        for mapping in (lower, upper):
            _, stage1, blocks = two_stage(mapping, [], {}, shift)
            total += len(stage1) * (1 if len(blocks) < 256 else 2) + 4 * len(blocks) * (1 << shift)
        return total
    return min(range(4, 10), key=cost)


def inversion_list(has):
    boundaries, inside = [], False
    for code_point in range(0x110000):
        if has(code_point) != inside:
            boundaries.append(code_point)
            inside = not inside
    return boundaries


def is_case_ignorable(code_point):
    x = chr(code_point)
    return (("A" + x + "Σ").lower().endswith("ς") and ("AΣ" + x).lower()[1] == "ς" and
            not (x + "Σ").lower().endswith("ς"))


def is_cased(code_point):
    x = chr(code_point)
    return x.islower() or x.isupper() or unicodedata.category(x) == "Lt"


def rows(values, per_line, width):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + " ".join(f"{v:{width}}," for v in values[i:i + per_line]))
    return "\n".join(out)


def hex_rows(values):
    return rows([f"0x{v:05x}" for v in values], 8, "")


def direction(name, mapping, sequences, sequence_index, shift):
    limit, stage1, blocks = two_stage(mapping, sequences, sequence_index, shift)
    stage1_type = "std::uint8_t" if len(blocks) < 256 else "std::uint16_t"
    flat = [e for block in blocks for e in block]
    return f"""inline constexpr std::uint32_t k{name}Limit = 0x{limit:05x};
inline constexpr {stage1_type} k{name}Blocks[] = {{
{rows(stage1, 16, "")}
}};
inline constexpr std::int32_t k{name}Entries[] = {{
{rows(flat, 12, "")}
}};
"""


def main():
    version = pinned_version()
    if unicodedata.unidata_version != version:
        sys.exit(f"this interpreter has Unicode {unicodedata.unidata_version}; the tables use "
                 f"{version}: run an interpreter of that version")
    lower = case_mapping(str.lower)
    upper = case_mapping(str.upper)
    shift = best_shift(lower, upper)
    sequences, sequence_index = [], {}
    lower_text = direction("Lower", lower, sequences, sequence_index, shift)
    upper_text = direction("Upper", upper, sequences, sequence_index, shift)
    ignorable = inversion_list(is_case_ignorable)
    cased = inversion_list(is_cased)
    white_space = [c for c in range(0x110000)
                   if chr(c).isspace() and c not in INFORMATION_SEPARATORS]
    text = f"""// Generated by tools/gen_unicode_case_tables.py from Unicode {version}. Do not edit.
//
// Full default case mappings (two-stage tables; see the script for the entry encoding), the Cased
// and Case_Ignorable properties as inversion lists, and the White_Space characters.
#pragma once

#include <cstdint>

namespace kestrin::unicode_tables {{

// The Unicode version that the tables describe.
inline constexpr char kUnicodeVersion[] = "{version}";

inline constexpr int kCaseBlockShift = {shift};

{lower_text}
{upper_text}
// Length-prefixed character sequences of the mappings to several characters.
inline constexpr char32_t kCaseSequences[] = {{
{hex_rows(sequences)}
}};

inline constexpr std::uint32_t kCaseIgnorableBoundaries[] = {{
{hex_rows(ignorable)}
}};

inline constexpr std::uint32_t kCasedBoundaries[] = {{
{hex_rows(cased)}
}};

inline constexpr char32_t kWhiteSpace[] = {{
{hex_rows(white_space)}
}};

}}  // namespace kestrin::unicode_tables
"""
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "src/kestrin/common/unicode_tables.hpp"
    out.write_text(text)
    print(f"{out.name}: block shift {shift}, {len(sequences)} sequence entries, "
          f"{len(ignorable)} + {len(cased)} boundaries", file=sys.stderr)


if __name__ == "__main__":
    main()
