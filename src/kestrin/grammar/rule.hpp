// Grammar rule identifiers.
//
// `Rule` names the 208 rules of the query grammar, numbered 0 to 207; values compare by number and
// that order is the order in which a syntax error lists the rules it expected. `rule_name` gives
// each value's display name, the text that appears in syntax errors and in the tree builder's
// errors. Two enumerators carry a trailing underscore because their display names are not valid
// C++ identifiers: `Rule::NULL_` ("NULL", a macro) and `Rule::namespace_` ("namespace", a keyword).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrin::grammar {

// Gives every rule of the query grammar a one-byte number that the parser and its error reports
// share. A caller hands one value to `CypherParser::parse` as the start rule, and a failed parse
// hands values back in `SyntaxError::positives`, which are sorted by number and turned into
// readable text through `rule_name`. No enumerator has an initialiser, so its place in the list is
// its value: inserting, removing or moving one renumbers all that follow it, makes their trailing
// numbers stale and can reorder the rules in existing error texts. The name table behind
// `rule_name` and `kRuleCount` have to change together with this list.
enum class Rule : std::uint8_t {
  // Being 0, this is also what a value-initialised `Rule{}` holds. No enumerator stands for "no
  // rule", so code that may have no rule to report needs a separate flag or an optional, not a
  // zero value. Whenever it is among the expected rules it is listed first.
  EOI,                                    // 0
  WHITESPACE,                             // 1
  COMMENT,                                // 2
  block_comment,                          // 3
  line_comment,                           // 4
  // The query entry starts here, but `parse` takes its start rule as a plain `Rule`, so the type
  // itself does not restrict a caller to this value.
  script,                                 // 5
  statement,                              // 6
  schema_command,                         // 7
  create_index,                           // 8
  drop_index,                             // 9
  create_constraint,                      // 10
  drop_constraint,                        // 11
  constraint_pattern,                     // 12
  constraint_expr,                        // 13
  // Upper-case and lower-case names are interleaved through the list, so the numbers form no
  // separate ranges for the two. A comparison such as "below some value" cannot tell one group
  // from the other; code that needs the distinction has to name the rules it means.
  UNIQUE,                                 // 14
  query,                                  // 15
  regular_query,                          // 16
  single_query,                           // 17
  union_clause,                           // 18
  UNION,                                  // 19
  ALL,                                    // 20
  standalone_call,                        // 21
  clause,                                 // 22
  match_clause,                           // 23
  OPTIONAL,                               // 24
  MATCH,                                  // 25
  hint,                                   // 26
  USING,                                  // 27
  index_hint,                             // 28
  scan_hint,                              // 29
  join_hint,                              // 30
  INDEX,                                  // 31
  SCAN,                                   // 32
  JOIN,                                   // 33
  create_clause,                          // 34
  // Expected rules follow these numbers and not the alphabet: if MATCH (25) and CREATE (35) both
  // fail at the furthest position, MATCH is listed first.
  CREATE,                                 // 35
  merge_clause,                           // 36
  MERGE,                                  // 37
  merge_action,                           // 38
  delete_clause,                          // 39
  DETACH,                                 // 40
  DELETE,                                 // 41
  set_clause,                             // 42
  SET,                                    // 43
  set_item,                               // 44
  remove_clause,                          // 45
  REMOVE,                                 // 46
  remove_item,                            // 47
  with_clause,                            // 48
  WITH,                                   // 49
  return_clause,                          // 50
  RETURN,                                 // 51
  projection_body,                        // 52
  projection_items,                       // 53
  projection_item,                        // 54
  DISTINCT,                               // 55
  AS,                                     // 56
  unwind_clause,                          // 57
  UNWIND,                                 // 58
  foreach_clause,                         // 59
  FOREACH,                                // 60
  update_clause,                          // 61
  call_clause,                            // 62
  CALL,                                   // 63
  procedure_call,                         // 64
  procedure_name,                         // 65
  namespace_,                             // 66
  yield_clause,                           // 67
  YIELD,                                  // 68
  yield_items,                            // 69
  yield_item,                             // 70
  where_clause,                           // 71
  WHERE,                                  // 72
  order_clause,                           // 73
  ORDER,                                  // 74
  BY,                                     // 75
  order_item,                             // 76
  // ASC and DESC are separate rules from ASCENDING and DESCENDING, which come much later. If all
  // four are expected at one position, the sort gives 77, 78, 198, 199, so the text lists ASC,
  // DESC, ASCENDING, DESCENDING, with any expected rule numbered 79 to 197 between the two pairs.
  ASC,                                    // 77
  DESC,                                   // 78
  skip_clause,                            // 79
  SKIP,                                   // 80
  limit_clause,                           // 81
  LIMIT,                                  // 82
  pattern,                                // 83
  pattern_part,                           // 84
  anonymous_pattern_part,                 // 85
  shortest_path_pattern,                  // 86
  all_shortest_paths_pattern,             // 87
  pattern_element,                        // 88
  pattern_element_chain,                  // 89
  node_pattern,                           // 90
  node_labels,                            // 91
  node_label,                             // 92
  relationship_pattern,                   // 93
  left_arrow_head,                        // 94
  right_arrow_head,                       // 95
  dash,                                   // 96
  rel_detail,                             // 97
  rel_types,                              // 98
  rel_type_name,                          // 99
  range_literal,                          // 100
  properties,                             // 101
  property_expr,                          // 102
  property_lookup,                        // 103
  property_key_name,                      // 104
  expression,                             // 105
  or_expression,                          // 106
  OR,                                     // 107
  xor_expression,                         // 108
  XOR,                                    // 109
  and_expression,                         // 110
  AND,                                    // 111
  not_expression,                         // 112
  NOT,                                    // 113
  comparison_expression,                  // 114
  partial_comparison_expression,          // 115
  comparison_operator,                    // 116
  in_expression,                          // 117
  add_subtract_expression,                // 118
  PLUS,                                   // 119
  MINUS,                                  // 120
  multiply_divide_expression,             // 121
  MULT,                                   // 122
  DIV,                                    // 123
  MOD,                                    // 124
  power_expression,                       // 125
  unary_expression,                       // 126
  string_list_null_predicate_expression,  // 127
  // From this value on the eighth bit is in use. The underlying type has to stay unsigned: a
  // signed byte ends at 127 and could not hold 128 to 207.
  predicate_expression,                   // 128
  string_predicate,                       // 129
  STARTS,                                 // 130
  ENDS,                                   // 131
  CONTAINS,                               // 132
  REGEX_MATCH,                            // 133
  // A different rule from WITH (49), with its own number and display name. Duplicates are dropped
  // by value, so when both are expected at the same position both stay in the list, 49 ahead of
  // 134.
  WITH_KW,                                // 134
  IN,                                     // 135
  null_predicate,                         // 136
  IS,                                     // 137
  // Error text has to take its name from `rule_name`: turning the identifier itself into a string
  // would give "NULL_" where the display name is "NULL". The same holds for `namespace_`.
  NULL_,                                  // 138
  property_or_labels_expression,          // 139
  bracket_access,                         // 140
  bracket_contents,                       // 141
  slice_expression,                       // 142
  bracket_expression,                     // 143
  bracket_unary,                          // 144
  bracket_atom,                           // 145
  atom,                                   // 146
  literal,                                // 147
  number_literal,                         // 148
  double_literal,                         // 149
  exponent_decimal_real,                  // 150
  regular_decimal_real,                   // 151
  leading_dot_decimal,                    // 152
  integer_literal,                        // 153
  hex_integer,                            // 154
  octal_integer,                          // 155
  string_literal,                         // 156
  escape_sequence,                        // 157
  unicode_escape,                         // 158
  boolean_literal,                        // 159
  // The enum's scope gives no protection from the preprocessor, which replaces names before scopes
  // exist. TRUE and FALSE, like the other upper-case names here, therefore rely on no earlier
  // header having defined them as macros; NULL could not rely on that, hence its underscore.
  TRUE,                                   // 160
  FALSE,                                  // 161
  null_literal,                           // 162
  map_literal,                            // 163
  map_entry,                              // 164
  list_literal,                           // 165
  parameter,                              // 166
  case_expression,                        // 167
  CASE,                                   // 168
  case_alternatives,                      // 169
  WHEN,                                   // 170
  THEN,                                   // 171
  else_clause,                            // 172
  ELSE,                                   // 173
  END,                                    // 174
  count_all,                              // 175
  list_comprehension,                     // 176
  pattern_comprehension,                  // 177
  filter_expression,                      // 178
  quantifier,                             // 179
  reduce_expression,                      // 180
  extract_expression,                     // 181
  // This and the next three values are separate from the upper-case ALL (20), ANY_KW (205), NONE
  // (206) and SINGLE (204). Some of these pairs differ in little more than case and suffix, so
  // check which one a call site means; the compiler accepts either.
  all_expression,                         // 182
  any_expression,                         // 183
  none_expression,                        // 184
  single_expression,                      // 185
  relationships_pattern,                  // 186
  function_invocation,                    // 187
  function_name,                          // 188
  existential_subquery,                   // 189
  EXISTS,                                 // 190
  parenthesized_expression,               // 191
  variable,                               // 192
  expression_list,                        // 193
  symbol,                                 // 194
  escaped_symbolic_name,                  // 195
  unescaped_symbolic_name,                // 196
  reserved_word,                          // 197
  ASCENDING,                              // 198
  DESCENDING,                             // 199
  ON,                                     // 200
  // Its high number places it late in error lists: with CREATE (35) expected at the same position,
  // CREATE comes first, although `create_index` and `drop_index` are neighbours at 8 and 9.
  DROP_KW,                                // 201
  CONSTRAINT,                             // 202
  ASSERT,                                 // 203
  SINGLE,                                 // 204
  ANY_KW,                                 // 205
  NONE,                                   // 206
  // The last value, on which `kRuleCount` depends. A rule appended after this one would become 208
  // and leave all existing numbers, and so the relative order in error texts, as they are; it
  // would also raise the count to 209.
  COMMA,                                  // 207
};

// One more than the highest value, COMMA at 207, so an array of this size can be indexed by any
// enumerator converted to an integer. It is a written number that does not follow the enum by
// itself. The byte can hold values up to 255, which leaves room for 48 more rules; a byte from 208
// to 255 cast to `Rule` compiles but names no rule and would index past such an array.
inline constexpr std::size_t kRuleCount = 208;

// The display name of `rule`, e.g. "match_clause", "WITH_KW", "NULL", "namespace". Never
// allocates; the view refers to static storage.
std::string_view rule_name(Rule rule);

}  // namespace kestrin::grammar
