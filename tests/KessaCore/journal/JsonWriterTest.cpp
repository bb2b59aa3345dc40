/*
 * Fixes the one spelling JsonWriter gives a value, so that equal values yield equal bytes. Numbers
 * are checked against a table and by reading random ones back, strings by their escapes, and
 * objects by the order of their names. What JSON cannot express must raise EncodingError instead
 * of being replaced.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "KessaCore/journal/JsonWriter.h"

namespace kessa {
namespace {

TEST(JsonWriterTest, SpellsDoublesOneWay) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation runs from 0.0001 up to just below 1e16; outside it an exponent of at least two
  // digits is used, so 0.00009 becomes "9e-05". Whole values in plain notation end in ".0", and
  // negative zero keeps its sign.
  const Case cases[] = {
      {2.5, "2.5"},
      {2.0, "2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.25, "-1.25"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00009, "9e-05"},
      {1700000000.0, "1700000000.0"},
      {1700000000.123, "1700000000.123"},
      {-11644473600.0, "-11644473600.0"},
      {253402300799.999, "253402300799.999"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonWriter::number(c.value), c.text) << c.text;
}

TEST(JsonWriterTest, EveryDoubleReadsBackAsItself) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns cover all magnitudes, including subnormal numbers, and the fixed seed
    // repeats the same ones in every run.
    double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    const std::string text = JsonWriter::write(Json(value));
    const Json back = json::parse(std::string_view(text));
    // A whole value written without a fraction or exponent would come back as an integer and fail
    // here.
    ASSERT_TRUE(back.is_number_float()) << text;
    // Comparing bits tells -0.0 from 0.0, which == treats as equal.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back.get<double>()), std::bit_cast<std::uint64_t>(value))
        << text;
  }
}

TEST(JsonWriterTest, RefusesWhatJsonCannotHold) {
  EXPECT_THROW(JsonWriter::number(std::numeric_limits<double>::quiet_NaN()), EncodingError);
  EXPECT_THROW(JsonWriter::write(Json(std::numeric_limits<double>::infinity())), EncodingError);
  EXPECT_THROW(JsonWriter::write(Json("a\xff")), EncodingError);
  // The bytes C0 AF are an overlong form of "/" and not valid UTF-8; names are checked as well as
  // values.
  EXPECT_THROW(JsonWriter::write(Json{{"\xc0\xaf", 1}}), EncodingError);
  EXPECT_THROW(JsonWriter::write(Json::binary({1, 2})), EncodingError);
}

TEST(JsonWriterTest, WritesCompactlyWithEscapedSlashes) {
  const Json value = {
      {"path", "/a/b.txt"},
      {"text", "quote\" back\\ tab\t nl\n cr\r bs\b ff\f unit\x1f del\x7f caf\u00e9 \U0001F600"},
      {"list", {1, -2, true, false, nullptr, 18446744073709551615u}},
      {"empty", Json::object()},
  };
  EXPECT_EQ(JsonWriter::write(value),
            R"({"empty":{},"list":[1,-2,true,false,null,18446744073709551615],"path":"\/a\/b.txt",)"
            R"("text":"quote\" back\\ tab\t nl\n cr\r bs\b ff\f unit\u001f del)"
            "\x7f caf\u00e9 \U0001F600\"}");
}

TEST(JsonWriterTest, SortedOrInsertionOrderAsTheValueHoldsIt) {
  OrderedJson ordered;
  ordered["b"] = 1;
  // The nested object shows that order is kept, and later sorted, at inner levels too.
  ordered["a/"] = OrderedJson{{"z", 1}, {"y", 2}};
  ordered["\u00e9"] = 3;
  ordered["A"] = 4;
  EXPECT_EQ(JsonWriter::write(ordered),
            "{\"b\":1,\"a\\/\":{\"z\":1,\"y\":2},\"\u00e9\":3,\"A\":4}");
  // Sorting is by the bytes of the names: upper case before lower, UTF-8 after ASCII.
  EXPECT_EQ(JsonWriter::write(Json(ordered)),
            "{\"A\":4,\"a\\/\":{\"y\":2,\"z\":1},\"b\":1,\"\u00e9\":3}");
}

}  // namespace
}  // namespace kessa
