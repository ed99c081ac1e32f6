// Pattern builder: patterns, pattern parts and chains, node and relationship patterns with their
// labels, types, ranges and properties, map literals and parameter names.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestrin/ast/builder_impl.hpp"

namespace kestrin::ast::detail {
namespace {

// Turns the first child of a properties node into one of two forms. A map literal passes depth + 1
// because its values are expressions one level further down; a parameter has nothing nested in it
// and takes no depth. The default case must end in a throw, since no value is returned there.
Properties build_properties(Node properties, int depth) {
  const Node source = first_child(properties, "map or parameter");
  switch (source.rule()) {
    case Rule::map_literal:
      return Properties::make<PropertiesKind::Map>(build_map_literal(source, depth + 1));
    case Rule::parameter:
      return Properties::make<PropertiesKind::Parameter>(build_parameter(source));
    default: fail_unexpected("map or parameter", source.rule());
  }
}

// Shared by plain patterns, relationship steps and relationships patterns. Each part is optional:
// a child that is absent leaves its field as NodePattern initialises it, so "()" is valid here.
// The depth is handed on unchanged because build_properties adds the level itself.
NodePattern build_node_pattern(Node node, int depth) {
  NodePattern pattern;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::symbol: pattern.variable = name_of(child); break;
      case Rule::node_labels: pattern.labels = build_node_labels(child); break;
      case Rule::properties: pattern.properties = build_properties(child, depth); break;
      default: break;
    }
  }
  return pattern;
}

// A range bound: an integer literal that must fit in 32 bits.
std::uint32_t build_range_bound(Node integer_literal) {
  // An empty value means bad digits or more than 64 bits, and it fails the same way as a value
  // that is merely too wide. So 4294967295 is accepted and 4294967296 is reported as overflow,
  // with the literal quoted as written.
  const std::optional<std::uint64_t> value = integer_literal_value(integer_literal.text());
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
    fail_overflow(integer_literal.text());
  }
  return static_cast<std::uint32_t>(*value);
}

// Reads the hop range of a relationship. "*" keeps the defaults, "*3" sets both ends to 3, "*2.."
// sets only the minimum, "*..5" only the maximum, and "*2..5" both. The dots leave no child node
// to look at, so they are searched for in the text, and a lone bound is placed by comparing
// offsets.
RelationshipLength build_range(Node range) {
  std::vector<std::pair<std::uint32_t, std::size_t>> bounds;  // value, start offset
  for (Node child : range.children()) {
    if (child.rule() == Rule::integer_literal) {
      bounds.emplace_back(build_range_bound(child), child.start());
    }
  }
  // The text starts with "*"; blanks and comments may stand between its parts.
  const std::size_t dots = find_outside_comments(range.text().substr(1), "..");
  // min_explicit is set only when a lower bound was written, so later code can tell a written
  // minimum from the default one, as in "*..5".
  RelationshipLength length;
  if (dots == std::string_view::npos) {
    if (!bounds.empty()) {
      length.min = bounds[0].first;
      length.max = bounds[0].first;
      length.min_explicit = true;
    }
  } else if (bounds.size() == 1) {
    // `dots` counts from just after the "*", hence the + 1 to get an offset comparable with
    // start(). With the range at offset 10, "*2.." has its literal at 11 and its dots at 10 + 1 +
    // 1 = 12, so 2 is the minimum; "*..5" has its dots at 11 and its literal at 13, so 5 is the
    // maximum.
    if (bounds[0].second < range.start() + 1 + dots) {
      length.min = bounds[0].first;
      length.min_explicit = true;
    } else {
      length.max = bounds[0].first;
    }
  } else if (bounds.size() >= 2) {
    length.min = bounds[0].first;
    length.max = bounds[1].first;
    length.min_explicit = true;
  }
  return length;
}

// Arrow heads are only noted during the walk, and the direction is worked out after it, because it
// depends on both ends. The bracketed detail is optional; without it the variable, types, length
// and properties keep their initial state.
RelationshipPattern build_relationship(Node relationship, int depth) {
  RelationshipPattern pattern;
  bool left = false;
  bool right = false;
  for (Node child : relationship.children()) {
    if (child.rule() == Rule::left_arrow_head) {
      left = true;
    } else if (child.rule() == Rule::right_arrow_head) {
      right = true;
    } else if (child.rule() == Rule::rel_detail) {
      for (Node detail : child.children()) {
        switch (detail.rule()) {
          case Rule::symbol: pattern.variable = name_of(detail); break;
          case Rule::rel_types:
            pattern.types.clear();
            // Only the type names are collected, in text order and with repeats kept; other
            // children of the list are passed over.
            for (Node type : detail.children()) {
              if (type.rule() == Rule::rel_type_name) pattern.types.push_back(name_of(type));
            }
            break;
          case Rule::range_literal: pattern.length = build_range(detail); break;
          case Rule::properties: pattern.properties = build_properties(detail, depth); break;
          default: break;
        }
      }
    }
  }
  // Equal flags mean either no arrow head or one at each end, and both spellings count as
  // undirected. Past that test exactly one flag is set, so checking `right` is enough.
  pattern.direction = left == right ? RelationshipDirection::Both
                      : right       ? RelationshipDirection::Outgoing
                                    : RelationshipDirection::Incoming;
  return pattern;
}

// One step of a chain: a relationship and the node it leads to. Both are held as optionals so that
// a missing one is noticed after the loop instead of passing as an empty pattern.
std::pair<RelationshipPattern, NodePattern> build_relationship_pattern(Node step, int depth) {
  std::optional<RelationshipPattern> relationship;
  std::optional<NodePattern> node;
  for (Node child : step.children()) {
    if (child.rule() == Rule::relationship_pattern) {
      relationship = build_relationship(child, depth);
    } else if (child.rule() == Rule::node_pattern) {
      node = build_node_pattern(child, depth);
    }
  }
  if (!relationship) fail_missing("relationship");
  if (!node) fail_missing("node");
  return {std::move(*relationship), std::move(*node)};
}

// Parentheses around a whole element are peeled off by looping rather than by recursion, so
// "(((a)-->(b)))" uses no extra stack and no extra depth. Each round starts with a fresh `start`
// and `steps`; anything gathered before an inner element is found is dropped with that round.
PatternChain build_pattern_chain(Node element, int depth) {
  for (;;) {
    std::optional<NodePattern> start;
    std::vector<std::pair<RelationshipPattern, NodePattern>> steps;
    std::optional<Node> inner;  // the element of the parenthesised form "(" pattern_element ")"
    for (Node child : element.children()) {
      if (child.rule() == Rule::node_pattern) {
        if (!start) start = build_node_pattern(child, depth);
      } else if (child.rule() == Rule::pattern_element_chain) {
        steps.push_back(build_relationship_pattern(child, depth));
      } else if (child.rule() == Rule::pattern_element) {
        inner = child;
        break;
      }
    }
    if (inner) {
      element = *inner;
      continue;
    }
    // Checked only once no inner element is left, since a purely parenthesised level has no node
    // pattern of its own.
    if (!start) fail_missing("start node");
    return PatternChain{std::move(*start), std::move(steps)};
  }
}

}  // namespace

// The depth is checked before any child is built. Parts keep their text order, and the same depth
// serves them all because they are siblings.
Pattern build_pattern(Node pattern, int depth) {
  check_depth(depth);
  Pattern result;
  for (Node child : pattern.children()) {
    if (child.rule() == Rule::pattern_part)
      result.parts.push_back(build_pattern_part(child, depth));
  }
  return result;
}

PatternPart build_pattern_part(Node pattern_part, int depth) {
  check_depth(depth);
  std::optional<std::string> variable;
  std::optional<PatternElement> element;
  for (Node child : pattern_part.children()) {
    if (child.rule() == Rule::symbol) {
      variable = name_of(child);
    } else if (child.rule() == Rule::anonymous_pattern_part) {
      const Node form = first_child(child, "pattern element");
      switch (form.rule()) {
        case Rule::shortest_path_pattern:
          // The two shortest path forms wrap the element, so it is fetched as their first child;
          // the plain form below is the element itself and is passed on directly.
          element =
              PatternElement{PatternElementKind::ShortestPath,
                             build_pattern_chain(first_child(form, "pattern element"), depth)};
          break;
        case Rule::all_shortest_paths_pattern:
          element =
              PatternElement{PatternElementKind::AllShortestPaths,
                             build_pattern_chain(first_child(form, "pattern element"), depth)};
          break;
        case Rule::pattern_element:
          element = PatternElement{PatternElementKind::Chain, build_pattern_chain(form, depth)};
          break;
        default: fail_unexpected("pattern element", form.rule());
      }
    }
  }
  if (!element) fail_missing("pattern element");
  return PatternPart{std::move(variable), std::move(*element)};
}

// Builds a pattern with a single unnamed part, the shape build_pattern gives, so both can be used
// alike. The first child has to be the start node, as its rule is not checked; after it, only
// chain steps are taken.
Pattern build_relationships_pattern(Node relationships_pattern, int depth) {
  check_depth(depth);
  auto child = relationships_pattern.children().begin();
  if (child == relationships_pattern.children().end()) fail_missing("node pattern");
  PatternChain chain{build_node_pattern(*child, depth), {}};
  for (++child; child != relationships_pattern.children().end(); ++child) {
    if ((*child).rule() == Rule::pattern_element_chain) {
      chain.chain.push_back(build_relationship_pattern(*child, depth));
    }
  }
  Pattern pattern;
  pattern.parts.push_back(
      PatternPart{std::nullopt, PatternElement{PatternElementKind::Chain, std::move(chain)}});
  return pattern;
}

std::vector<std::string> build_node_labels(Node node_labels) {
  std::vector<std::string> labels;
  for (Node label : node_labels.children()) {
    if (label.rule() == Rule::node_label) labels.push_back(name_of(label));
  }
  return labels;
}

ExpressionMap build_map_literal(Node map_literal, int value_depth) {
  // Keys first, so that a key written twice keeps its first position and takes its last value
  // without a search per entry; values are then built in text order.
  std::vector<Node> entries;
  // Filled together with `entries`, so the same index means the same entry in both. All keys are
  // stored before any view of them is taken, because growth of the vector could move the strings
  // and leave views dangling.
  std::vector<std::string> keys;
  for (Node entry : map_literal.children()) {
    if (entry.rule() != Rule::map_entry) continue;
    entries.push_back(entry);
    keys.push_back(name_of(first_child(entry, "map entry")));
  }
  std::vector<bool> repeated(keys.size(), false);
  {
    // A standard set: its growth leaves it intact when an allocation fails.
    std::unordered_set<std::string_view> seen;
    // The set holds views into `keys`, so it must be gone before the last loop moves those strings
    // out; the enclosing block ensures that.
    seen.reserve(keys.size());
    InterruptCheckpoint checkpoint;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      checkpoint.step();
      // insert reports false for a key already seen. For {a: 1, b: 2, a: 3} the flags are false,
      // false, true: a and b are appended, then the second a replaces the value of the first,
      // giving {a: 3, b: 2}.
      repeated[i] = !seen.insert(keys[i]).second;
    }
  }
  ExpressionMap map;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Child 0 is the key and child 1 the value, so fewer than two children means that the value is
    // missing.
    if (entries[i].child_count() < 2) fail_missing("expression");
    Expression value = build_expression(entries[i].child(1), value_depth);
    if (repeated[i]) {
      map.insert(std::move(keys[i]), std::move(value));
    } else {
      // Allowed only for a key the map does not hold yet, which the flag computed above
      // guarantees.
      map.append_new(std::move(keys[i]), std::move(value));
    }
  }
  return map;
}

std::string build_parameter(Node parameter) {
  if (const std::optional<Node> symbol = parameter.find_child(Rule::symbol)) {
    return name_of(*symbol);
  }
  // A numbered parameter: its digits, with the blanks between them as written.
  std::string_view text = parameter.text();
  // The "$" goes first, then blanks and comments at both ends, so "$ 1 " gives "1".
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  return std::string(trim_separators(text));
}

}  // namespace kestrin::ast::detail
