// Stored property values: entities turned into maps, extended values stored as extended,
// conversions that share what they do not change, round trips, the stored kinds with their names,
// and the dump texts of the stored extended kinds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrin/value/property.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using namespace kestrin::testing;

// Sends values through to_property into their stored form and through from_property back again.
// Most results are compared as debug texts, since one string shows kinds, nesting and the order of
// map entries together. Where a text is not enough, the tests ask property_kind, which tells an
// ordinary date stored as extended from a plain one, or shares_with, which tells whether a list or
// map was passed on or rebuilt. Nodes, relationships and paths make a one-way trip and stay maps
// when read. The closing tests tie the numbering of PropertyKind to its names and fix the texts of
// format_stored_extended.
std::string text(const Value& value) { return Value::debug_text(value); }

// The expected texts fix the entry order too: _id and _labels come first, then the properties. In
// the second case x is given before _id and _labels but still ends up last, because the other two
// only overwrite slots that already exist.
TEST(PropertyTest, NodesBecomeMaps) {
  const Value node = Value::node(node_of(5, {"A", "B"}, map_of({{"name", S("Ann")}})));
  EXPECT_EQ(
      text(to_property(node)),
      R"(Map({"_id": Integer(5), "_labels": List([String("A"), String("B")]), "name": String("Ann")}))");
  // A property named like a generated key replaces that entry in its place.
  EXPECT_EQ(text(to_property(Value::node(
                node_of(5, {"A"}, map_of({{"x", I(1)}, {"_id", S("mine")}, {"_labels", N()}}))))),
            R"(Map({"_id": String("mine"), "_labels": Null, "x": Integer(1)}))");
  // Ids are read as signed 64-bit numbers.
  EXPECT_EQ(text(to_property(Value::node(node_of(UINT64_MAX)))),
            R"(Map({"_id": Integer(-1), "_labels": List([])}))");
}

TEST(PropertyTest, RelationshipsAndPathsBecomeMaps) {
  // The property _type = 9 takes over the second slot, where "KNOWS" would have stood, while w
  // matches no generated key and goes to the end.
  const RelationshipValue rel = rel_of(3, "KNOWS", 1, 2, map_of({{"_type", I(9)}, {"w", F(0.5)}}));
  EXPECT_EQ(
      text(to_property(Value::relationship(rel))),
      R"(Map({"_id": Integer(3), "_type": Integer(9), "_start": Integer(1), "_end": Integer(2), "w": Float(0.5)}))");
  // A path of a single node has no relationships, but the _relationships entry is still written,
  // as an empty list.
  EXPECT_EQ(
      text(to_property(Value::path(PathValue{{node_of(1)}, {}}))),
      R"(Map({"_nodes": List([Map({"_id": Integer(1), "_labels": List([])})]), "_relationships": List([])}))");
  EXPECT_EQ(
      text(to_property(
          Value::path(PathValue{{node_of(1), node_of(2, {"L"})}, {rel_of(4, "T", 1, 2)}}))),
      R"(Map({"_nodes": List([Map({"_id": Integer(1), "_labels": List([])}), Map({"_id": Integer(2), "_labels": List([String("L")])})]), "_relationships": List([Map({"_id": Integer(4), "_type": String("T"), "_start": Integer(1), "_end": Integer(2)})])}))");
}

TEST(PropertyTest, EntitiesInsideContainersAndProperties) {
  // Used twice below, as a property of another node and directly in the list, so the conversion
  // has to go down into a node's properties as well as into containers.
  const Value inner = Value::node(node_of(2));
  const Value nested = Value::node(node_of(1, {}, map_of({{"friend", inner}})));
  EXPECT_EQ(
      text(to_property(L({I(0), L({nested}), inner}))),
      R"(List([Integer(0), List([Map({"_id": Integer(1), "_labels": List([]), "friend": Map({"_id": Integer(2), "_labels": List([])})})]), Map({"_id": Integer(2), "_labels": List([])})]))");
}

TEST(PropertyTest, ToPropertyRebuildsOnlyTheWayToAnEntity) {
  const Value data = L({I(1), S("x"), M({{"a", L({F(1.5)})}})});
  const PropertyValue same = to_property(data);
  // With no entity at any depth there is nothing to convert, and the result must hold the very
  // payload of the input rather than an equal copy.
  EXPECT_TRUE(same.as_list().shares_with(data.as_list()));

  const Value sibling = L({I(1), I(2)});
  const Value mixed = M({{"keep", sibling}, {"node", L({Value::node(node_of(1))})}});
  const PropertyValue converted = to_property(mixed);
  // The entry "node" changes, so the map around it has to be a new one; "keep" leads to no entity
  // and must still hold sibling's payload. Comparing contents would not notice a full deep copy,
  // which is why sharing is checked.
  EXPECT_FALSE(converted.as_map().shares_with(mixed.as_map()));
  EXPECT_TRUE(converted.as_map().find("keep")->as_list().shares_with(sibling.as_list()));
  // The input is left as it was.
  EXPECT_TRUE(mixed.as_map().find("node")->as_list()[0].is(ValueKind::Node));

  const ValueMap properties = map_of({{"a", I(1)}, {"b", L({})}});
  // The variant for bare maps follows the same rule: shared when nothing changes, rebuilt when an
  // entry holds a node.
  EXPECT_TRUE(to_property_map(properties).shares_with(properties));
  const PropertyMap stored = to_property_map(map_of({{"a", I(1)}, {"n", Value::node(node_of(9))}}));
  EXPECT_EQ(text(Value::map(stored)),
            R"(Map({"a": Integer(1), "n": Map({"_id": Integer(9), "_labels": List([])})}))");
}

TEST(PropertyTest, ExtendedValuesAreStoredAsExtended) {
  // The year -12345 would also fit an ordinary date, yet the stored kind stays ExtendedDate:
  // to_property goes by the kind of the value, not by whether its year fits.
  const Value date = extended_date(-12345, 1, 2);
  const PropertyValue stored = to_property(date);
  EXPECT_EQ(property_kind(stored), PropertyKind::ExtendedDate);
  EXPECT_TRUE(Value::key_equals(from_property(stored), date));
  const Value datetime = extended_local_datetime(300000, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(property_kind(to_property(datetime)), PropertyKind::ExtendedLocalDateTime);
  EXPECT_TRUE(Value::key_equals(from_property(to_property(datetime)), datetime));
}

TEST(PropertyTest, FromPropertyOfStoredExtendedVariants) {
  // Extended: the time of day given as seconds of the day splits into its fields.
  const PropertyValue extended =
      stored_extended_local_datetime(ExtendedDateValue{300000, 1, 2}, TimeOfDay{3661, 5});
  // 3661 seconds are 3600 + 60 + 1, so hour, minute and second each read 1 in the text below, and
  // the 5 nanoseconds pass through.
  EXPECT_EQ(property_kind(extended), PropertyKind::ExtendedLocalDateTime);
  EXPECT_EQ(text(from_property(extended)),
            "ExtendedLocalDateTime(ExtendedLocalDateTimeValue { date: ExtendedDateValue { year: "
            "300000, month: 1, day: 2 }, hour: 1, minute: 1, second: 1, nanosecond: 5 })");

  // Ordinary: a plain Date or LocalDateTime, at any depth, without the stored mark.
  const PropertyValue ordinary_date = stored_extended_date(ymd(2015, 7, 21));
  const PropertyValue ordinary_datetime =
      stored_extended_local_datetime(LocalDateTimeValue{ymd(2015, 7, 21), hms(10, 20, 30)});
  // The date 2015-07-21 is an ordinary one; only its stored mark makes property_kind answer
  // ExtendedDate. Reading drops the mark, after which the same date answers Date.
  EXPECT_EQ(property_kind(ordinary_date), PropertyKind::ExtendedDate);
  EXPECT_EQ(property_kind(ordinary_datetime), PropertyKind::ExtendedLocalDateTime);
  const Value read = from_property(L({ordinary_date, M({{"t", ordinary_datetime}})}));
  // first and second refer into read, so read has to stay alive and unchanged while they are in
  // use.
  const Value& first = read.as_list()[0];
  const Value& second = *read.as_list()[1].as_map().find("t");
  EXPECT_TRUE(first.is(ValueKind::Date));
  EXPECT_FALSE(first.stored_as_extended());
  EXPECT_EQ(property_kind(first), PropertyKind::Date);
  EXPECT_TRUE(second.is(ValueKind::LocalDateTime));
  EXPECT_EQ(property_kind(second), PropertyKind::LocalDateTime);
  // Written back, they are ordinary kinds; so are the stored values themselves when they reach
  // to_property unconverted, as the properties of a node value read from the store do.
  EXPECT_EQ(property_kind(to_property(first)), PropertyKind::Date);
  const NodeValue stored_node = node_of(3, {}, map_of({{"d", ordinary_date}}));
  const struct {
    Value value;
    // Returns a reference into its argument. The lambdas below spell out their return type for
    // this reason: without it they would return a copy, and the reference handed on by
    // std::function would dangle.
    std::function<const Value&(const Value&)> part;  // where the date lands in the stored form
    PropertyKind kind;
  } unconverted[] = {
      {ordinary_date, [](const Value& v) -> const Value& { return v; }, PropertyKind::Date},
      {ordinary_datetime, [](const Value& v) -> const Value& { return v; },
       PropertyKind::LocalDateTime},
      {L({I(1), ordinary_date}), [](const Value& v) -> const Value& { return v.as_list()[1]; },
       PropertyKind::Date},
      {Value::node(stored_node),
       [](const Value& v) -> const Value& { return *v.as_map().find("d"); }, PropertyKind::Date},
      {Value::path(PathValue{{stored_node}, {}}),
       [](const Value& v) -> const Value& {
         return *v.as_map().find("_nodes")->as_list()[0].as_map().find("d");
       },
       PropertyKind::Date},
  };
  for (const auto& c : unconverted) {
    // The converted value is a temporary that lives until the end of this statement, so the
    // reference returned by part is valid only while property_kind runs inside it.
    EXPECT_EQ(property_kind(c.part(to_property(c.value))), c.kind) << text(c.value);
  }

  const PropertyMap map = map_of({{"d", ordinary_date}, {"x", I(1)}});
  const ValueMap values = from_property_map(map);
  // Dropping the mark from d changes an entry, so the map is rebuilt, although x stays as it is.
  EXPECT_FALSE(values.shares_with(map));
  EXPECT_FALSE(values.find("d")->stored_as_extended());
  EXPECT_TRUE(map.find("d")->stored_as_extended());  // the stored map is untouched
}

TEST(PropertyTest, FromPropertySharesWhenNothingChanges) {
  // The date in here is a plain one without the stored mark, so even the innermost map gives
  // from_property_map no reason to rebuild.
  const PropertyMap map = map_of({{"a", I(1)}, {"b", L({S("x"), M({{"c", date(2024, 1, 1)}})})}});
  EXPECT_TRUE(from_property_map(map).shares_with(map));
  const PropertyValue list = L({I(1), L({F(2.0)})});
  EXPECT_TRUE(from_property(list).as_list().shares_with(list.as_list()));
}

TEST(PropertyTest, RoundTripsKeepEverythingButEntities) {
  const std::vector<Value> values = {
      N(),
      B(true),
      I(-7),
      F(-0.0),
      S("s"),
      L({}),
      M({}),
      L({I(1), L({M({{"k", S("v")}})})}),
      date(2024, 5, 1),
      time_at(hms(10, 0, 0), 3600),
      local_time(hms(1, 2, 3, 4)),
      datetime(ymd(2024, 5, 1), hms(10, 0, 0), 3600, "Europe/Paris"),
      local_datetime(ymd(2024, 5, 1), hms(10, 0, 0)),
      duration(1, 2, 3, 4),
      extended_date(300000, 1, 2),
      extended_local_datetime(-300000, 1, 2, 3, 4, 5, 6),
  };
  for (const Value& value : values) {
    EXPECT_TRUE(Value::key_equals(from_property(to_property(value)), value)) << text(value);
  }
  // Entities come back as the maps they were stored as.
  const Value node = Value::node(node_of(1, {"A"}));
  // The keys _id and _labels have no special meaning on the way back: the result remains a map and
  // is not turned into a node again.
  EXPECT_EQ(text(from_property(to_property(node))),
            R"(Map({"_id": Integer(1), "_labels": List([String("A")])}))");
}

TEST(PropertyTest, KindsAndNames) {
  // The order of the rows matters: the row index is compared with the numeric value of the kind,
  // from Null at 0 to ExtendedLocalDateTime at 14. A kind added in the middle of the enum needs
  // its row at the same place.
  const std::vector<std::pair<PropertyValue, std::string_view>> cases = {
      {N(), "Null"},
      {B(false), "Bool"},
      {I(1), "Integer"},
      {F(1), "Float"},
      {S(""), "String"},
      {L({}), "List"},
      {M({}), "Map"},
      {date(2024, 1, 1), "Date"},
      {time_at(hms(0, 0, 0), 0), "Time"},
      {local_time(hms(0, 0, 0)), "LocalTime"},
      {datetime(ymd(2024, 1, 1), hms(0, 0, 0), 0), "DateTime"},
      {local_datetime(ymd(2024, 1, 1), hms(0, 0, 0)), "LocalDateTime"},
      {duration(0, 0, 0, 0), "Duration"},
      {stored_extended_date(ExtendedDateValue{300000, 1, 1}), "ExtendedDate"},
      {stored_extended_local_datetime(ExtendedDateValue{300000, 1, 1}, TimeOfDay{}),
       "ExtendedLocalDateTime"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PropertyKind kind = property_kind(cases[i].first);
    EXPECT_EQ(static_cast<std::size_t>(kind), i);
    EXPECT_EQ(property_kind_name(kind), cases[i].second);
  }
}

TEST(PropertyTest, DumpTextsOfStoredExtendedKinds) {
  // Years of ordinary dates carry no sign, extended ones show + or -, and -5 is not padded with
  // zeros. 500000000 nanoseconds shorten to ".5", zero nanoseconds leave out the fraction, and
  // midnight is still written as T00:00:00. The sum 10 * 3600 + 20 * 60 + 30 is 37230 seconds, or
  // 10:20:30.
  const std::vector<std::pair<PropertyValue, std::string>> cases = {
      {stored_extended_date(ymd(2015, 7, 21)), "2015-07-21"},
      {stored_extended_date(ExtendedDateValue{300000, 1, 2}), "+300000-01-02"},
      {stored_extended_date(ExtendedDateValue{-5, 3, 9}), "-5-03-09"},
      {stored_extended_local_datetime(LocalDateTimeValue{ymd(2015, 7, 21), hms(10, 20, 30)}),
       "2015-07-21T10:20:30"},
      {stored_extended_local_datetime(
           LocalDateTimeValue{ymd(2015, 7, 21), hms(10, 20, 30, 500000000)}),
       "2015-07-21T10:20:30.5"},
      {stored_extended_local_datetime(ExtendedDateValue{300000, 1, 1},
                                      TimeOfDay{10 * 3600 + 20 * 60 + 30, 500000000}),
       "+300000-01-01T10:20:30.5"},
      {stored_extended_local_datetime(ExtendedDateValue{-300000, 12, 31}, TimeOfDay{0, 0}),
       "-300000-12-31T00:00:00"},
  };
  for (const auto& [value, expected] : cases) {
    // Created anew for each case, so no text can carry over into the next comparison.
    std::string out;
    format_stored_extended(out, value);
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace kestrin
