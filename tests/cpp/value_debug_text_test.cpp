// The debug text of values of every kind (escapes, floats, entities, temporal values; the stored
// mark left out), type names, and the record model of a row with its debug text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestrin/exec/record.hpp"
#include "kestrin/value/value.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using namespace kestrin::testing;

// Pins the exact debug text of values, character by character, because grouping keys are defined
// by equality of these texts. Most tests build a table of TextCase rows and hand it to
// expect_texts, which checks both ways of producing the text. The later tests cover what a text
// must not show, how copies stay apart from their originals, the type names, and how a Record
// keeps its columns and bindings. Each test builds its own values, so they can run in any order.
struct TextCase {
  Value value;
  std::string text;
};

void expect_texts(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    EXPECT_EQ(Value::debug_text(c.value), c.text);
    // Starting from a non-empty buffer proves that append_debug_text adds to what is there and
    // does not clear it.
    std::string out = "x";
    Value::append_debug_text(out, c.value);
    EXPECT_EQ(out, "x" + c.text);
  }
}

// The two extreme integers guard the ends of the 64-bit range, where negating the smallest one to
// print its digits would overflow. An apostrophe stays as it is, since the text is delimited by
// double quotes.
TEST(ValueDebugTextTest, Scalars) {
  expect_texts({
      {N(), "Null"},
      {B(true), "Boolean(true)"},
      {B(false), "Boolean(false)"},
      {I(1), "Integer(1)"},
      {I(-42), "Integer(-42)"},
      {I(INT64_MIN), "Integer(-9223372036854775808)"},
      {I(INT64_MAX), "Integer(9223372036854775807)"},
      {S(""), "String(\"\")"},
      {S("it's"), "String(\"it's\")"},
  });
}

// Pins where the notation changes: 0.0001 is written out but 0.00001 becomes 1e-5, and
// 9999999999999998.0, the last double below 1e16, is written out while 1e16 is not. Whole numbers
// in plain notation keep a trailing .0, which separates them from integers. The digits are the
// shortest that read back as the same double, so 1.0 / 3 stops after sixteen threes. Zero keeps
// its sign, but NaN loses it, so both NaN rows share one text.
TEST(ValueDebugTextTest, Floats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  expect_texts({
      {F(1.0), "Float(1.0)"},
      {F(0.0), "Float(0.0)"},
      {F(-0.0), "Float(-0.0)"},
      {F(0.1), "Float(0.1)"},
      {F(0.0001), "Float(0.0001)"},
      {F(0.00001), "Float(1e-5)"},
      {F(123456.789), "Float(123456.789)"},
      {F(1e15), "Float(1000000000000000.0)"},
      {F(9999999999999998.0), "Float(9999999999999998.0)"},
      {F(1e16), "Float(1e16)"},
      {F(1.5e16), "Float(1.5e16)"},
      {F(-2.5e-7), "Float(-2.5e-7)"},
      {F(1e300), "Float(1e300)"},
      {F(5e-324), "Float(5e-324)"},
      {F(std::numeric_limits<double>::max()), "Float(1.7976931348623157e308)"},
      {F(1.0 / 3), "Float(0.3333333333333333)"},
      {F(-1.5), "Float(-1.5)"},
      {F(nan), "Float(NaN)"},
      {F(-nan), "Float(NaN)"},
      {F(inf), "Float(inf)"},
      {F(-inf), "Float(-inf)"},
  });
}

TEST(ValueDebugTextTest, StringEscapes) {
  expect_texts({
      {S("say \"hi\"\n"), R"(String("say \"hi\"\n"))"},
      {S("a\\b\tc\rd"), R"(String("a\\b\tc\rd"))"},
      {S(std::string_view("\0x", 2)), R"(String("\0x"))"},
      {S("\x01\x1f\x7f"), R"(String("\u{1}\u{1f}\u{7f}"))"},
      {S("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"),
       "String(\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\")"},
      // A combining acute accent, a zero-width space (format), a no-break space (separator),
      // a line separator and an unassigned code point.
      {S("e\xcc\x81"), R"(String("e\u{301}"))"},
      {S("\xe2\x80\x8b"), R"(String("\u{200b}"))"},
      {S("\xc2\xa0"), R"(String("\u{a0}"))"},
      {S("\xe2\x80\xa8"), R"(String("\u{2028}"))"},
      {S("\xf0\xb0\x80\x80"
         "\xf4\x8f\xbf\xbf"),
       R"(String("𰀀\u{10ffff}"))"},
      // Bytes that are not UTF-8: a stray continuation, a truncated sequence, an overlong form
      // and an encoded surrogate.
      {S("\x80"), R"(String("\x{80}"))"},
      {S("\xe2\x82"), R"(String("\x{e2}\x{82}"))"},
      {S("\xc0\xaf"), R"(String("\x{c0}\x{af}"))"},
      {S("\xed\xa0\x80"), R"(String("\x{ed}\x{a0}\x{80}"))"},
  });
}

// Elements carry their kind, so 1 and 1.0 stay distinct inside a list. Map keys are quoted and
// escaped like strings but without the String(...) wrapper, and they appear in insertion order:
// "b" comes before "a".
TEST(ValueDebugTextTest, ListsAndMaps) {
  expect_texts({
      {L({}), "List([])"},
      {M({}), "Map({})"},
      {L({I(1), F(1.0), N(), L({S("a")})}),
       R"(List([Integer(1), Float(1.0), Null, List([String("a")])]))"},
      {M({{"b", I(1)}, {"a", M({{"x\"", L({})}})}}),
       R"(Map({"b": Integer(1), "a": Map({"x\"": List([])})}))"},
  });
}

// Inside a path, nodes and relationships appear without the outer Node(...) or Relationship(...)
// that they carry as values of their own. The largest id prints as 18446744073709551615, which
// shows that ids are treated as unsigned.
TEST(ValueDebugTextTest, Entities) {
  const NodeValue plain = node_of(1);
  const NodeValue labelled = node_of(7, {"Person", "Admin"}, map_of({{"name", S("Ann")}}));
  const RelationshipValue knows = rel_of(3, "KNOWS", 7, 1, map_of({{"since", I(2020)}}));
  expect_texts({
      {Value::node(plain), "Node(NodeValue { id: 1, labels: [], properties: {} })"},
      {Value::node(labelled),
       R"(Node(NodeValue { id: 7, labels: ["Person", "Admin"], properties: {"name": String("Ann")} }))"},
      {Value::relationship(knows),
       R"(Relationship(RelationshipValue { id: 3, rel_type: "KNOWS", start_node_id: 7, end_node_id: 1, properties: {"since": Integer(2020)} }))"},
      {Value::path(PathValue{{labelled, plain}, {knows}}),
       R"(Path(PathValue { nodes: [NodeValue { id: 7, labels: ["Person", "Admin"], properties: {"name": String("Ann")} }, NodeValue { id: 1, labels: [], properties: {} }], relationships: [RelationshipValue { id: 3, rel_type: "KNOWS", start_node_id: 7, end_node_id: 1, properties: {"since": Integer(2020)} }] }))"},
      {Value::path(PathValue{{plain}, {}}),
       "Path(PathValue { nodes: [NodeValue { id: 1, labels: [], properties: {} }], relationships: "
       "[] })"},
      {Value::node(node_of(UINT64_MAX)),
       "Node(NodeValue { id: 18446744073709551615, labels: [], properties: {} })"},
  });
}

// Years outside four digits get an explicit sign, as in +12345. Fractions take three, six or nine
// digits, the fewest that lose nothing: 5000000 ns is .005, 120000 ns is .000120 and 7 ns needs
// all nine. Seconds appear in an offset only when present, so -3661 gives -01:01:01. The Paris row
// is stored as 22:30 UTC on 30 April (1800 - 7200 = -5400 seconds from midnight) yet must print as
// 00:30 on 1 May.
TEST(ValueDebugTextTest, Temporals) {
  expect_texts({
      {date(2024, 5, 1), "Date(DateValue { date: 2024-05-01 })"},
      {date(-1, 1, 1), "Date(DateValue { date: -0001-01-01 })"},
      {date(12345, 1, 1), "Date(DateValue { date: +12345-01-01 })"},
      {time_at(hms(10, 30, 0), 0), "Time(TimeValue { time: 10:30:00, offset: +00:00 })"},
      {time_at(hms(10, 30, 0, 5000000), -3600 - 61),
       "Time(TimeValue { time: 10:30:00.005, offset: -01:01:01 })"},
      {local_time(hms(1, 2, 3, 120000)), "LocalTime(LocalTimeValue { time: 01:02:03.000120 })"},
      {local_time(hms(1, 2, 3, 7)), "LocalTime(LocalTimeValue { time: 01:02:03.000000007 })"},
      {local_time(hms(23, 59, 59, 1500000000)), "LocalTime(LocalTimeValue { time: 23:59:60.500 })"},
      {datetime(ymd(2024, 5, 1), hms(10, 30, 0), 3600),
       "DateTime(DateTimeValue { datetime: 2024-05-01T10:30:00+01:00, timezone_name: None })"},
      {datetime(ymd(2024, 5, 1), hms(0, 30, 0), 7200, "Europe/Paris"),
       R"(DateTime(DateTimeValue { datetime: 2024-05-01T00:30:00+02:00, timezone_name: Some("Europe/Paris") }))"},
      {local_datetime(ymd(2024, 5, 1), hms(10, 30, 0, 100000000)),
       "LocalDateTime(LocalDateTimeValue { datetime: 2024-05-01T10:30:00.100 })"},
      {duration(1, -2, 3, 4),
       "Duration(DurationValue { months: 1, days: -2, seconds: 3, nanos: 4 })"},
      {extended_date(-300000, 1, 2),
       "ExtendedDate(ExtendedDateValue { year: -300000, month: 1, day: 2 })"},
      {extended_local_datetime(300000, 12, 31, 23, 59, 58, 5),
       "ExtendedLocalDateTime(ExtendedLocalDateTimeValue { date: ExtendedDateValue { year: 300000, "
       "month: 12, day: 31 }, hour: 23, minute: 59, second: 58, nanosecond: 5 })"},
  });
}

TEST(ValueDebugTextTest, TheStoredMarkIsNotPartOfTheText) {
  Value marked = date(2024, 5, 1);
  // The mark is set on one side only, so text, key equality and hash must each ignore it. If one
  // of them took it into account, the same date could land in two groups.
  marked.set_stored_as_extended(true);
  EXPECT_EQ(Value::debug_text(marked), Value::debug_text(date(2024, 5, 1)));
  EXPECT_TRUE(Value::key_equals(marked, date(2024, 5, 1)));
  EXPECT_EQ(Value::key_hash(marked), Value::key_hash(date(2024, 5, 1)));
}

TEST(ValueDebugTextTest, ChangingACopyLeavesTheOriginal) {
  const Value original = Value::node(node_of(1, {"A"}, map_of({{"x", I(1)}})));
  NodeValue copy = original.as_node();
  copy.properties.insert("y", I(2));
  // Labels are changed through mutate() and properties through insert. The checks on the original
  // below prove that neither write reaches the node it was copied from.
  copy.labels.mutate().emplace_back("B");
  const Value changed = Value::node(copy);
  EXPECT_EQ(Value::debug_text(original),
            R"(Node(NodeValue { id: 1, labels: ["A"], properties: {"x": Integer(1)} }))");
  EXPECT_EQ(
      Value::debug_text(changed),
      R"(Node(NodeValue { id: 1, labels: ["A", "B"], properties: {"x": Integer(1), "y": Integer(2)} }))");
  EXPECT_TRUE(Value::equals(original, changed));  // nodes are equal by id
  // Grouping compares the whole content, so the extra label and property make two keys out of
  // nodes that equals treats as one.
  EXPECT_FALSE(Value::key_equals(original, changed));
}

TEST(ValueDebugTextTest, TypeNames) {
  const std::vector<std::pair<Value, std::string_view>> cases = {
      {N(), "NULL"},
      {B(true), "BOOLEAN"},
      {I(1), "INTEGER"},
      {F(1), "FLOAT"},
      {S("a"), "STRING"},
      {L({}), "LIST"},
      {M({}), "MAP"},
      {Value::node(node_of(1)), "NODE"},
      {Value::relationship(rel_of(1, "T", 1, 2)), "RELATIONSHIP"},
      {Value::path(PathValue{}), "PATH"},
      {date(2024, 1, 1), "DATE"},
      {time_at(hms(1, 0, 0), 0), "TIME"},
      {local_time(hms(1, 0, 0)), "LOCAL TIME"},
      {datetime(ymd(2024, 1, 1), hms(1, 0, 0), 0), "DATE TIME"},
      {local_datetime(ymd(2024, 1, 1), hms(1, 0, 0)), "LOCAL DATE TIME"},
      {duration(0, 0, 0, 0), "DURATION"},
      {extended_date(300000, 1, 1), "DATE"},
      {extended_local_datetime(300000, 1, 1, 0, 0, 0), "LOCAL DATE TIME"},
  };
  // Requires as many rows as there are kinds, so adding a kind without a row here stops the test.
  // The extended kinds reuse the names DATE and LOCAL DATE TIME, so a type name alone does not
  // identify a kind.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(kValueKindCount));
  for (const auto& [value, name] : cases) {
    // The name must come out the same whether it is asked for by value or by kind.
    EXPECT_EQ(Value::type_name(value), name);
    EXPECT_EQ(Value::type_name(value.kind()), name);
  }
}

TEST(RecordTest, InsertKeepsFirstInsertionOrderAndTheDebugTextShowsEveryBinding) {
  Record record;
  record.insert("b", I(1));
  record.insert("a", S("x"));
  record.insert("b", N());  // rebinding keeps the column's place
  ASSERT_EQ(record.columns.size(), 2u);
  EXPECT_EQ(record.columns[0].view(), "b");
  EXPECT_EQ(record.columns[1].view(), "a");
  // A name bound to null is still found, as a pointer to a null value, while an unbound name gives
  // a null pointer. Callers have to tell these two apart.
  EXPECT_TRUE(record.find("b")->is_null());
  EXPECT_EQ(record.find("c"), nullptr);
  EXPECT_EQ(Record::debug_text(record),
            R"(Record { columns: ["b", "a"], values: {"b": Null, "a": String("x")} })");
  EXPECT_EQ(Record::debug_text(Record{}), "Record { columns: [], values: {} }");

  // Copies share their columns until one of them binds a new name.
  Record copy = record;
  EXPECT_TRUE(copy.columns.shares_with(record.columns));
  // Binding a new name must give the copy columns of its own; the original still has two
  // afterwards. The line break in the name also shows that names are escaped both in the column
  // list and in the bindings.
  copy.insert("c\n", I(2));
  EXPECT_EQ(record.columns.size(), 2u);
  EXPECT_EQ(
      Record::debug_text(copy),
      R"(Record { columns: ["b", "a", "c\n"], values: {"b": Null, "a": String("x"), "c\n": Integer(2)} })");
}

// The texts match the spelling of the enumerators exactly, including case.
TEST(RecordTest, ProcedureModeTexts) {
  EXPECT_EQ(procedure_mode_text(ProcedureMode::Read), "Read");
  EXPECT_EQ(procedure_mode_text(ProcedureMode::Write), "Write");
  EXPECT_EQ(procedure_mode_text(ProcedureMode::Schema), "Schema");
  EXPECT_EQ(procedure_mode_text(ProcedureMode::Dbms), "Dbms");
}

}  // namespace
}  // namespace kestrin
