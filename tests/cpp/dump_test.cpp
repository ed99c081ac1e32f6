// Dump files with the property kinds Python cannot build: temporal values, extended dates and
// date-times, and their texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrin/dump/graph_dump.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/temporal/calendar.hpp"
#include "kestrin/value/property.hpp"

namespace kestrin {
namespace {

// Narrows the day count to the 32 bits a DateValue is built from here. The years passed in, -44 to
// 12345, are a few million days at most, so nothing is lost. Year -999,999,999 would need about
// 365 billion days and could not go through here, so the tests give it as an ExtendedDateValue.
std::int32_t days(std::int64_t year, unsigned month, unsigned day) {
  return static_cast<std::int32_t>(days_from_civil(year, month, day));
}

// Counts seconds from midnight, so 09:05:00 is 32700. A leap second is given as second 59 with
// `nanos` of 1'000'000'000, not as second 60.
TimeOfDay clock(unsigned hour, unsigned minute, unsigned second, std::uint32_t nanos = 0) {
  return TimeOfDay{hour * 3600 + minute * 60 + second, nanos};
}

// `wall` is the local time and `offset` the seconds east of UTC. The date stays June 15 whatever
// the offset, so `wall` less `offset` must fall within 0 to 86399.
DateTimeValue zoned(std::int64_t year, TimeOfDay wall, std::int32_t offset,
                    std::optional<std::string> zone = std::nullopt) {
  // The instant is the wall-clock time less the offset (here never across a day).
  DateTimeValue value;
  // 12:00:00 at offset 19845 (05:30:45) gives 43200 - 19845 = 23355, which is 06:29:15 UTC. The
  // arithmetic is unsigned: a negative offset wraps in the cast and wraps back in the subtraction,
  // so it adds as it should.
  value.utc =
      LocalDateTimeValue{DateValue{days(year, 6, 15)},
                         TimeOfDay{wall.seconds - static_cast<std::uint32_t>(offset), wall.nanos}};
  value.offset = offset;
  value.timezone_name = std::move(zone);
  return value;
}

class DumpTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time from writing each other's files.
  std::string path(const char* name) const {
    return ::testing::TempDir() + "kestrin_dump_" + std::to_string(::getpid()) + "_" + name;
  }
  // Runs after a failed assertion too. A test writes only some of these files, so the result of
  // removing an absent one is ignored. A new file name must be added to this list or it stays
  // behind.
  void TearDown() override {
    for (const char* name : {"a.json", "b.json", "c.json"}) std::remove(path(name).c_str());
  }

  // Leaves out the `created_at` line, which may differ between two saves of the same graph. This
  // relies on the key standing on a line of its own, indented by two spaces.
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string whole = text.str();
    const std::size_t at = whole.find("  \"created_at\"");
    return whole.substr(0, at) + whole.substr(whole.find('\n', at) + 1);
  }

  // Saves `properties` on one node and returns the file text and the reloaded value of each.
  std::string round_trip(const PropertyMap& properties, PropertyMap& reloaded) {
    PropertyGraph store;
    const std::vector<std::string_view> labels;
    store.create_node(labels, properties);
    dump::save_graph_dump(store, "PropertyGraph", path("a.json"));
    PropertyGraph loaded;
    dump::restore_graph_dump(loaded, dump::load_graph_dump(path("a.json")));
    // Node 1 is the single node created above. Its properties go to the caller's map because
    // `loaded` ends with this method.
    reloaded = loaded.get_node(1)->properties();
    dump::save_graph_dump(loaded, "PropertyGraph", path("b.json"));
    // Saving the reloaded graph must give the same text, which also covers what is not compared
    // value by value, such as labels and ids.
    EXPECT_EQ(read(path("a.json")), read(path("b.json")));
    return read(path("a.json"));
  }
};

TEST_F(DumpTest, EveryTemporalKindRoundTripsWithItsText) {
  PropertyMap properties;
  properties.insert("date", Value::date(DateValue{days(2024, 2, 29)}));
  properties.insert("big_year", Value::date(DateValue{days(12345, 1, 2)}));
  properties.insert("old_year", Value::date(DateValue{days(-44, 3, 15)}));
  properties.insert("time", Value::time(TimeValue{clock(9, 5, 0, 500'000'000), -18000}));
  properties.insert("local_time", Value::local_time(LocalTimeValue{clock(23, 59, 59, 1'000)}));
  // One whole second in `nanos` on top of 23:59:59 is written as 23:59:60.
  properties.insert("leap", Value::local_time(LocalTimeValue{clock(23, 59, 59, 1'000'000'000)}));
  properties.insert("zoned", Value::datetime(zoned(2020, clock(12, 0, 0, 7), 19845)));
  properties.insert("named", Value::datetime(zoned(2020, clock(12, 0, 0), 3600, "Europe/Berlin")));
  properties.insert("far", Value::datetime(zoned(12345, clock(12, 0, 0), 0)));
  properties.insert("local", Value::local_datetime(LocalDateTimeValue{
                                 DateValue{days(1999, 12, 31)}, clock(9, 5, 0, 500'000'000)}));
  // The four parts are kept apart and signed: 86401 seconds must not turn into a day and a second,
  // nor -5 nanos borrow from the seconds.
  properties.insert("duration", Value::duration(DurationValue{-14, 3, 86401, -5}));
  // An extended date that an ordinary date could hold as well must still come back as
  // ExtendedDate.
  properties.insert("ext_ordinary", stored_extended_date(DateValue{days(2000, 1, 1)}));
  properties.insert("ext_far", stored_extended_date(ExtendedDateValue{-999'999'999, 2, 28}));
  properties.insert("ext_dt_ordinary",
                    stored_extended_local_datetime(LocalDateTimeValue{
                        DateValue{days(2000, 1, 1)}, clock(9, 5, 0, 500'000'000)}));
  properties.insert("ext_dt_far", stored_extended_local_datetime(ExtendedDateValue{300'000, 12, 31},
                                                                 clock(1, 2, 3, 40)));
  PropertyMap reloaded;
  const std::string text = round_trip(properties, reloaded);

  // Stops here on a mismatch, since the loop uses one index for both maps. Comparing by index also
  // checks that the order is kept.
  ASSERT_EQ(reloaded.size(), properties.size());
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const MapEntry& saved = properties.entry(i);
    const MapEntry& loaded = reloaded.entry(i);
    EXPECT_EQ(saved.key, loaded.key);
    // Checked apart from the value because an extended date in the ordinary range can be read with
    // `as_date` too, as the next test does.
    EXPECT_EQ(property_kind(saved.value), property_kind(loaded.value)) << saved.key.view();
    EXPECT_TRUE(Value::equals(saved.value, loaded.value)) << saved.key.view();
  }
  // Ordinary kinds write fractions in groups of three digits (.500, .000001, .000000007), while
  // the extended date-time drops trailing zeros (.5, .00000004). Years beyond four digits carry a
  // sign. The strings with line breaks also fix the indentation and the order of fields.
  for (const char* expected : {
           "\"date\": \"2024-02-29\"",
           "\"date\": \"+12345-01-02\"",
           "\"date\": \"-0044-03-15\"",
           "\"time\": \"09:05:00.500\",\n            \"offset\": -18000",
           "\"time\": \"23:59:59.000001\"",
           "\"time\": \"23:59:60\"",
           "\"datetime\": \"2020-06-15T12:00:00.000000007+05:30:45\"",
           "\"datetime\": \"2020-06-15T12:00:00+01:00\",\n            \"timezone_name\": "
           "\"Europe/Berlin\"",
           "\"datetime\": \"+12345-06-15T12:00:00+00:00\"",
           "\"datetime\": \"1999-12-31T09:05:00.500\"",
           "\"months\": -14,\n            \"days\": 3,\n            \"seconds\": 86401,\n"
           "            \"nanos\": -5",
           "\"ExtendedDate\": \"2000-01-01\"",
           "\"ExtendedDate\": \"-999999999-02-28\"",
           "\"ExtendedLocalDateTime\": \"2000-01-01T09:05:00.5\"",
           "\"ExtendedLocalDateTime\": \"+300000-12-31T01:02:03.00000004\"",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

// Covers input that saving does not produce in the test above: structs given as arrays, `Z` for a
// zero offset, a null zone name, an unknown field and a plus sign on a four-digit year.
TEST_F(DumpTest, TemporalTextsReadInOtherForms) {
  const std::string header =
      "{\"format_version\": 1, \"kestrin_version\": \"\", \"backend\": \"\", \"created_at\": \"\", "
      "\"edges\": [], \"nodes\": [{\"id\": 1, \"labels\": [], \"properties\": {";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is loaded.
  std::ofstream(path("c.json"))
      << header
      << "\"t\": {\"LocalTime\": [\"09:05:00.5\"]},"
         "\"z\": {\"DateTime\": {\"datetime\": \"2020-06-15T12:00:00Z\", \"timezone_name\": null}},"
         "\"o\": {\"DateTime\": {\"extra\": 1, \"datetime\": "
         "\"2020-06-15T12:00:00.1234567891-02:30\"}},"
         "\"d\": {\"Duration\": [1, 2, 3, 4]},"
         "\"e\": {\"ExtendedDate\": \"+2020-01-01\"},"
         "\"x\": {\"ExtendedLocalDateTime\": \"-300000-01-01T00:00:00\"}}}]}";
  PropertyGraph loaded;
  dump::restore_graph_dump(loaded, dump::load_graph_dump(path("c.json")));
  const PropertyMap& properties = loaded.get_node(1)->properties();
  EXPECT_EQ(properties.find("t")->as_local_time().time, clock(9, 5, 0, 500'000'000));
  const DateTimeValue& z = properties.find("z")->as_datetime();
  EXPECT_EQ(z.offset, 0);
  EXPECT_FALSE(z.timezone_name.has_value());
  const DateTimeValue& o = properties.find("o")->as_datetime();
  EXPECT_EQ(o.offset, -9000);
  // 12:00 at -02:30 is 14:30 UTC, and the tenth fractional digit is dropped.
  EXPECT_EQ(o.utc,
            (LocalDateTimeValue{DateValue{days(2020, 6, 15)}, clock(14, 30, 0, 123'456'789)}));
  EXPECT_EQ(properties.find("d")->as_duration(), (DurationValue{1, 2, 3, 4}));
  EXPECT_EQ(property_kind(*properties.find("e")), PropertyKind::ExtendedDate);
  EXPECT_EQ(properties.find("e")->as_date().days, days(2020, 1, 1));
  EXPECT_EQ(properties.find("x")->as_extended_local_datetime().date,
            (ExtendedDateValue{-300'000, 1, 1}));
}

// Malformed texts must fail in `load_graph_dump` itself, before any graph is restored, with the
// parser's message inside the dump error.
TEST_F(DumpTest, DatetimeTextsFromLibraryRules) {
  const std::string header =
      "{\"format_version\": 1, \"kestrin_version\": \"\", \"backend\": \"\", \"created_at\": \"\", "
      "\"edges\": [], \"nodes\": [{\"id\": 1, \"labels\": [], \"properties\": {\"p\": ";
  const std::pair<const char*, const char*> cases[] = {
      {"{\"DateTime\": {\"datetime\": \"2020-06-15T12:00:00\"}}", "premature end of input"},
      {"{\"DateTime\": {\"datetime\": \"2020-06-15T12:00:00+24:00\"}}", "input is out of range"},
      {"{\"DateTime\": {\"datetime\": \"20-06-15T12:00:00Z\"}}",
       "input contains invalid characters"},
      {"{\"DateTime\": {\"datetime\": \"2020-06-15T12:00:00Zx\"}}", "trailing input"},
      {"{\"LocalDateTime\": {\"datetime\": \"2020-06-15T24:00:00\"}}", "input is out of range"},
  };
  // Each case overwrites the same file, and the added brackets close what `header` leaves open.
  for (const auto& [value, message] : cases) {
    std::ofstream(path("c.json")) << header << value << "}}]}";
    try {
      dump::load_graph_dump(path("c.json"));
      ADD_FAILURE() << value;
    } catch (const Error& error) {
      // `rfind` from position 0 can match only at the start, so this is a prefix test that leaves
      // the column number open.
      EXPECT_EQ(std::string(error.what())
                    .rfind(std::string("Internal error: Failed to deserialize graph dump: ") +
                               message + " at line 1 column ",
                           0),
                0u)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace kestrin
