// Method tables built from one list of methods shared by several classes.
//
// A list (graph_classes.cpp holds the graph classes') names each method once: its name, its
// parameters with the texts of their defaults, the borrow it takes, the classes that have it, its
// documentation and its body. `ListedClass` turns a class description and the list into the class
// description binding.hpp takes: the methods the class has, in list order, except that the names
// of the description's `kLeading` come first; each docstring is the method's text signature, made
// from its name and parameters, then the list's prose for that class, if it has any. All of it is
// worked out at compile time; a list that names a leading method the class lacks, repeats a name,
// or leaves a method of the class without a body does not compile.
//
// A class description for ListedClass:
//
//   struct SomeClassInfo {
//     using Store = SomeStore;          // held by each instance
//     using BodyStore = SomeBase;       // the store type the bodies take: Store or a base of it
//     static constexpr ClassSet kClass;  // the class's bit
//     static constexpr const char* kName;
//     static constexpr const char* kDoc;
//     static constexpr std::array<std::string_view, K> kLeading;  // methods listed first
//   };
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kestrin/python/binding.hpp"

namespace kestrin::python {

// A set of classes, one bit per class.
using ClassSet = std::uint8_t;

// Documentation after the text signature, on the classes of `classes`. "{class}" in the text
// stands for the name of the class it is shown on.
struct Prose {
  ClassSet classes = 0;
  std::string_view text;
};

// A method of a list for classes whose bodies take a `Store`. A class that is in none of the
// `prose` sets documents the method by its text signature alone. `factory` in place of `body`
// makes a static method that returns a new instance (Borrow::None; binding.hpp). A body or factory
// is absent (rather than null) where the store has none, so that its absence can be checked at
// compile time.
template <typename Store>
struct ListedMethod {
  const char* name;
  Param params[kMaxParams];
  Borrow borrow;
  ClassSet classes;
  Prose prose[2];
  std::optional<typename Method<Store>::Body> body = std::nullopt;
  std::optional<typename Method<Store>::Factory> factory = std::nullopt;
};

namespace detail {

inline constexpr std::string_view kClassMark = "{class}";

// Hands the docstring of `method` on the class `name` (bit `cls`) to `put`, piece by piece:
// "name($self, a, b=default)", "--" and an empty line, then the prose.
template <typename Store, typename Put>
constexpr void write_doc(const ListedMethod<Store>& method, ClassSet cls, std::string_view name,
                         Put&& put) {
  const bool is_static = method.borrow == Borrow::None;
  put(method.name);
  put(is_static ? "(" : "($self");
  for (int i = 0; i < kMaxParams && method.params[i].name != nullptr; ++i) {
    put(i == 0 && is_static ? "" : ", ");
    put(method.params[i].name);
    if (method.params[i].has_default()) {
      put("=");
      put(method.params[i].default_text);
    }
  }
  put(")\n--\n\n");
  for (const Prose& prose : method.prose) {
    if ((prose.classes & cls) == 0) continue;
    std::string_view text = prose.text;
    for (auto at = text.find(kClassMark); at != std::string_view::npos;
         at = text.find(kClassMark)) {
      put(text.substr(0, at));
      put(name);
      text.remove_prefix(at + kClassMark.size());
    }
    put(text);
    return;
  }
}

template <typename Info, const auto& kList, std::size_t I>
constexpr std::size_t doc_size() {
  std::size_t size = 0;
  write_doc(kList[I], Info::kClass, Info::kName,
            [&](std::string_view piece) { size += piece.size(); });
  return size;
}

// The docstring of list entry I on the class, NUL-terminated.
template <typename Info, const auto& kList, std::size_t I>
constexpr auto make_doc() {
  std::array<char, doc_size<Info, kList, I>() + 1> text{};
  std::size_t at = 0;
  write_doc(kList[I], Info::kClass, Info::kName, [&](std::string_view piece) {
    for (char c : piece) text[at++] = c;
  });
  return text;
}

template <typename Info, const auto& kList, std::size_t I>
inline constexpr auto kDocText = make_doc<Info, kList, I>();

template <typename Info, typename Entry>
constexpr bool has(const Entry& method) {
  return (method.classes & Info::kClass) != 0;
}

template <typename Info>
constexpr bool is_leading(std::string_view name) {
  return std::find(Info::kLeading.begin(), Info::kLeading.end(), name) != Info::kLeading.end();
}

template <typename Info, const auto& kList>
constexpr std::size_t method_count() {
  return static_cast<std::size_t>(
      std::count_if(kList.begin(), kList.end(), [](const auto& m) { return has<Info>(m); }));
}

// The list indices of the class's methods in class order.
template <typename Info, const auto& kList>
constexpr auto method_order() {
  std::array<std::size_t, method_count<Info, kList>()> order{};
  std::size_t next = 0;
  for (std::string_view lead : Info::kLeading) {
    for (std::size_t i = 0; i < kList.size(); ++i) {
      if (has<Info>(kList[i]) && kList[i].name == lead) order[next++] = i;
    }
  }
  for (std::size_t i = 0; i < kList.size(); ++i) {
    if (has<Info>(kList[i]) && !is_leading<Info>(kList[i].name)) order[next++] = i;
  }
  return order;
}

template <typename Info, const auto& kList>
inline constexpr auto kOrder = method_order<Info, kList>();

// Whether every leading name is a method of the class, no name repeats, and each method of the
// class has what its kind calls for (a body, or a factory for a static method).
template <typename Info, const auto& kList>
constexpr bool list_fits_class() {
  for (std::string_view lead : Info::kLeading) {
    if (std::count_if(kList.begin(), kList.end(),
                      [&](const auto& m) { return has<Info>(m) && m.name == lead; }) != 1) {
      return false;
    }
  }
  for (std::size_t i = 0; i < kList.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (std::string_view(kList[i].name) == kList[j].name) return false;
    }
    const auto& m = kList[i];
    if (has<Info>(m) && !(m.borrow == Borrow::None ? m.factory.has_value() : m.body.has_value())) {
      return false;
    }
  }
  return true;
}

template <typename Info, const auto& kList, std::size_t I>
constexpr Method<typename Info::BodyStore> table_entry() {
  const auto& m = kList[I];
  return {m.name,
          kDocText<Info, kList, I>.data(),
          m.borrow,
          {m.params[0], m.params[1], m.params[2], m.params[3]},
          m.body.value_or(nullptr),
          m.factory.value_or(nullptr)};
}

template <typename Info, const auto& kList, std::size_t... J>
constexpr auto method_table(std::index_sequence<J...>) {
  return std::array{table_entry<Info, kList, kOrder<Info, kList>[J]>()...};
}

}  // namespace detail

// The class description (binding.hpp) of the class `Info` describes, with the methods of `kList`
// that it has.
template <typename Info, const auto& kList>
struct ListedClass : Info {
  static_assert(std::is_base_of_v<typename Info::BodyStore, typename Info::Store>);
  static_assert(kMaxParams == 4, "table_entry copies four parameters");
  static_assert(detail::list_fits_class<Info, kList>());

  static constexpr auto kMethods = detail::method_table<Info, kList>(
      std::make_index_sequence<detail::kOrder<Info, kList>.size()>());
};

}  // namespace kestrin::python
