/*
 * Pins how JSON text becomes typed values and goes back to text. Text passes through json::parse
 * into a Json value, which json::decode turns into the type asked for; a struct such as Point
 * takes part through its static fromJson. Bad input is expected as DecodingError, and text that
 * cannot be written as EncodingError.
 */
#include <gtest/gtest.h>

#include "platform/Json.h"

namespace kessa {
namespace {

struct Point {
  std::int64_t x = 0;
  std::optional<std::string> label;
  // A missing or null x fails the decode, while a missing or null label reads as nullopt. The
  // braces fill the members in the order they are declared, so a new field must keep both orders
  // alike.
  static Point fromJson(const Json& object) {
    return Point{json::required<std::int64_t>(object, "x"),
                 json::optional<std::string>(object, "label")};
  }
};

TEST(JsonTest, NotJsonIsADecodingError) {
  EXPECT_THROW(json::parse(std::string_view("{\"x\":")), DecodingError);
  EXPECT_THROW(json::parse(std::string_view("")), DecodingError);
}

TEST(JsonTest, IntegersAreRangeChecked) {
  struct Case {
    const char* json;
    bool fitsInt64;
    bool fitsUint16;
  };
  // The value counts and not its spelling: 5.0 and 1e3 are whole numbers and pass, 5.5 is not.
  // 65535 is the last value a uint16 holds and 65536 the first it does not; 9223372036854775808 is
  // one past the largest int64. A quoted number and a boolean are not converted.
  const Case cases[] = {
      {"5", true, true},
      {"5.0", true, true},
      {"1e3", true, true},
      {"5.5", false, false},
      {"-1", true, false},
      {"65535", true, true},
      {"65536", true, false},
      {"9223372036854775807", true, false},
      {"9223372036854775808", false, false},
      {"-9223372036854775808", true, false},
      {"9.3e18", false, false},
      {"\"5\"", false, false},
      {"true", false, false},
  };
  for (const Case& c : cases) {
    const Json value = json::parse(std::string_view(c.json));
    if (c.fitsInt64) {
      EXPECT_NO_THROW(json::decode<std::int64_t>(value)) << c.json;
    } else {
      EXPECT_THROW(json::decode<std::int64_t>(value), DecodingError) << c.json;
    }
    if (c.fitsUint16) {
      EXPECT_NO_THROW(json::decode<std::uint16_t>(value)) << c.json;
    } else {
      EXPECT_THROW(json::decode<std::uint16_t>(value), DecodingError) << c.json;
    }
  }
  // Checks the value and not just that nothing is thrown: INT64_MAX has no exact double, so a
  // detour through floating point would round it up to 2^63.
  EXPECT_EQ(json::decode<std::int64_t>(json::parse(std::string_view("9223372036854775807"))),
            INT64_MAX);
}

TEST(JsonTest, WrongTypesFailAndNumbersAcceptIntegers) {
  EXPECT_THROW(json::decode<std::string>(Json(1)), DecodingError);
  EXPECT_THROW(json::decode<bool>(Json(1)), DecodingError);
  EXPECT_THROW(json::decode<double>(Json("1.5")), DecodingError);
  EXPECT_DOUBLE_EQ(json::decode<double>(Json(3)), 3.0);
  EXPECT_EQ(json::decode<Date>(Json(12.5)).sinceReferenceDate, 12.5);
}

TEST(JsonTest, NullReadsAsAbsentOnlyForOptionals) {
  // The member "extra" has no field in Point, and the decode must pass over it without failing.
  const Json object = json::parse(std::string_view(R"({"x": 1, "label": null, "extra": [1]})"));
  Point point = json::decode<Point>(object);
  EXPECT_EQ(point.x, 1);
  EXPECT_FALSE(point.label);
  EXPECT_THROW(json::decode<Point>(json::parse(std::string_view(R"({"x": null})"))), DecodingError);
  EXPECT_THROW(json::decode<Point>(json::parse(std::string_view(R"({"label": "a"})"))),
               DecodingError);
  EXPECT_THROW(json::decode<Point>(json::parse(std::string_view("[1]"))), DecodingError);
}

TEST(JsonTest, OneBadElementFailsTheWholeList) {
  EXPECT_THROW(
      json::decode<std::vector<Point>>(json::parse(std::string_view(R"([{"x":1},{"x":"2"}])"))),
      DecodingError);
  auto points =
      json::decode<std::vector<Point>>(json::parse(std::string_view(R"([{"x":1},{"x":2}])")));
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].x, 2);
}

TEST(JsonTest, WritesCompactlyAndLeavesOutAbsentOptionals) {
  Json object = {{"a", 1}};
  json::putOptional(object, "b", std::optional<int>());
  json::putOptional(object, "c", std::optional<std::string>("x"));
  EXPECT_EQ(json::write(object), R"({"a":1,"c":"x"})");
}

// The JSON library's own exceptions never pass out: text it cannot write is the encoder's
// failure, whether in a value or a member name.
TEST(JsonTest, TextThatIsNotUtf8IsAnEncodingError) {
  EXPECT_THROW(json::write(Json("a\xff")), EncodingError);
  // The bytes c0 af are an overlong form of a slash, which UTF-8 forbids. Here they form the name
  // of a nested member, so names below the top level are covered too.
  EXPECT_THROW(json::write(Json{{"ok", {{"\xc0\xaf", 1}}}}), EncodingError);
  try {
    json::write(Json("\xff"));
  } catch (const EncodingError& error) {
    EXPECT_NE(std::string(error.what()).find("UTF-8"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace kessa
