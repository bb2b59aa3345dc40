/*
 * Checks the reading and writing of a JSON object in which one member carries base64 data. Reading
 * takes that member out as raw bytes and leaves the rest as a Json value; writing puts the bytes
 * back as text. Each input goes through a fast and a reference reading, whose results are compared
 * as strings: the remaining JSON, then the bytes or "none", or just "refused". Fixed cases pin the
 * meaning, and seeded random edits look for texts on which the two readings differ.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/JsonWithBytes.h"
#include "tests/support/JsonWithBytesReference.h"

namespace kessa {
namespace {

using testing::fastOutcome;
using testing::referenceOutcome;
using testing::writeDisagreement;

TEST(JsonWithBytesTest, TakesTheMemberOutAndDecodesIt) {
  // Each pair is a text and the outcome both readings must give. In the first, QUJD decodes to ABC
  // and the other members come back sorted, so offset stands before operation. Null and a missing
  // member both read as none, while an empty string reads as present but empty data. Only a member
  // of the outermost object counts: one inside "entry", or the same characters inside a string,
  // stays where it is.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"operation":"write","bytes":"QUJD","offset":3})",
       R"({"offset":3,"operation":"write"} bytes ABC)"},
      {R"({"bytes":""})", "{} bytes "},
      {R"( { "bytes" :	"QUJD" } )", "{} bytes ABC"},
      {R"({"bytes":null,"a":1})", R"({"a":1} bytes none)"},
      {R"({"a":1})", R"({"a":1} bytes none)"},
      {R"({"entry":{"bytes":"QUJD"}})", R"({"entry":{"bytes":"QUJD"}} bytes none)"},
      {R"({"path":"\",\"bytes\":\"QUJD","x":"\\"})",
       R"({"path":"\",\"bytes\":\"QUJD","x":"\\"} bytes none)"},
      {R"(["bytes","QUJD"])", R"(["bytes","QUJD"] bytes none)"},
      // Spelt with escapes, and given twice: the JSON reader's meaning, the last one winning.
      {R"({"bytes":"QUJ\u0044"})", "{} bytes ABC"},
      {R"({"bytes":"\/\/\/\/"})", "{} bytes \xff\xff\xff"},
      {R"({"by\u0074es":"QUJD"})", "{} bytes ABC"},
      {R"({"bytes":"QUJD","bytes":"RA=="})", "{} bytes D"},
      {R"({"bytes":"QUJD","by\u0074es":"RA=="})", "{} bytes D"},
      // Refused: not base64, not a string, or not JSON around a good member.
      {R"({"bytes":"QUJ"})", "refused"},
      {R"({"bytes":"QUJD\n"})", "refused"},
      {R"({"bytes":5})", "refused"},
      {R"({"bytes":"QUJD",})", "refused"},
      {R"({"bytes":"QUJD")", "refused"},
      {R"({"bytes":"QUJD"}})", "refused"},
      {"{\"bytes\":\"QUJD\",\"p\":\"\xff\"}", "refused"},
      {R"({"bytes":"QUJD""x":1})", "refused"},
      {"", "refused"},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(fastOutcome(text, "bytes"), outcome) << text;
    EXPECT_EQ(referenceOutcome(text, "bytes"), outcome) << text;
    // Into a buffer too small, just large enough, and larger: the same reading.
    for (const std::size_t room : {0, 2, 3, 64}) {
      EXPECT_EQ(testing::placedOutcome(text, "bytes", room), outcome) << text << " room " << room;
    }
  }
}

TEST(JsonWithBytesTest, BytesThatFitGoStraightIntoTheCallersBuffer) {
  const std::string_view text = R"({"status":0,"bytes":"QUJD"})";
  const ByteView body(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The dashes show which bytes were written: after three decoded bytes the other five must be
  // untouched.
  Bytes into(8, '-');
  const JsonWithBytes fits = JsonWithBytes::parse(body, "bytes", into);
  EXPECT_EQ(fits.placed, 3u);
  EXPECT_FALSE(fits.bytes);
  EXPECT_EQ(textOf(into), "ABC-----");
  EXPECT_EQ(fits.value, Json({{"status", 0}}));
  // Three bytes do not fit in two, so they come back in the result's own bytes and placed stays
  // empty. The small buffer must keep both dashes, which rules out a partial write.
  Bytes small(2, '-');
  const JsonWithBytes kept = JsonWithBytes::parse(body, "bytes", small);
  EXPECT_FALSE(kept.placed);
  EXPECT_EQ(textOf(kept.bytes.value()), "ABC");
  EXPECT_EQ(textOf(small), "--");
}

TEST(JsonWithBytesTest, WritesTheMemberLastOrInItsPlace) {
  const Bytes abc = bytesOf("ABC");
  EXPECT_EQ(textOf(JsonWithBytes::write(Json::object(), "bytes", abc)), R"({"bytes":"QUJD"})");
  // Empty data still writes the member, as an empty string. Json sorts its names, yet "bytes"
  // comes after "z" here, so the member is appended and not sorted in.
  EXPECT_EQ(textOf(JsonWithBytes::write(Json{{"z", 1}, {"a", "x"}}, "bytes", {})),
            R"({"a":"x","z":1,"bytes":""})");
  // An ordered object keeps its members around the place kept for the data.
  nlohmann::ordered_json ordered;
  ordered["operation"] = "write";
  // The empty string keeps the place: the encoded data replaces it, and "after" still follows. A
  // member that already holds text is refused instead, as WriteRefusesWhatItCannotWrite shows.
  ordered["bytes"] = "";
  ordered["after"] = true;
  EXPECT_EQ(textOf(JsonWithBytes::write(ordered, "bytes", abc)),
            R"({"operation":"write","bytes":"QUJD","after":true})");
  // Keys the writer escapes, the member's own included, take the JSON writer's road.
  EXPECT_EQ(textOf(JsonWithBytes::write(Json{{"b\"", 1}, {"bytes", ""}}, "bytes", abc)),
            R"({"b\"":1,"bytes":"QUJD"})");
  EXPECT_EQ(textOf(JsonWithBytes::write(Json{{"x", 1}}, "a\"b", abc)), R"({"x":1,"a\"b":"QUJD"})");
  // A mebibyte reads back whole.
  Bytes large(1 << 20);
  std::mt19937 random(7);
  for (auto& byte : large) byte = static_cast<std::uint8_t>(random());
  EXPECT_EQ(writeDisagreement(Json{{"offset", 4096}}, "bytes", large), "");
}

TEST(JsonWithBytesTest, WriteRefusesWhatItCannotWrite) {
  EXPECT_THROW(JsonWithBytes::write(Json{{"path", "/\xff"}}, "bytes", bytesOf("x")), EncodingError);
  // An array has no members, so there is nowhere to put the data. Misuse by the caller gives
  // invalid_argument, whereas text that is not UTF-8 gives EncodingError.
  EXPECT_THROW(JsonWithBytes::write(Json::array(), "bytes", bytesOf("x")), std::invalid_argument);
  EXPECT_THROW(JsonWithBytes::write(Json{{"bytes", "QUJD"}}, "bytes", bytesOf("x")),
               std::invalid_argument);
}

// Random edits of well-formed requests and replies, many of them no longer JSON: whatever the
// text, the cut must answer what the plain reading answers.
TEST(JsonWithBytesTest, AnswersAsThePlainReadingForEditedTexts) {
  // The seeds start close to the hard cases: escaped quotes and backslashes, a nested member of
  // the same name, data with + and / in it, and padding.
  const std::string seeds[] = {
      R"({"operation":"write","inode":"i1","offset":0,"length":0,"bytes":"QUJDRA==","replace":false})",
      R"({"entry":{"path":"/a \"b\"","bytes":"x"},"bytes":"SGVsbG8="})",
      R"({"bytes":"//+/","streams":[{"name":"s","size":2}],"status":null})",
      R"({"path":"\\","bytes":"QUI=","list":[1,[2,{"bytes":3}]]})",
  };
  constexpr std::string_view kPieces[] = {"\"", "\\",    "{",       "}",    "[",   "]",
                                          ":",  ",",     " ",       "=",    "A",   "/",
                                          "+",  "bytes", "\\u0074", "null", "\\\""};
  // The fixed seed gives the same texts on each run, so a failing text turns up again at the same
  // round.
  std::mt19937 random(2412);
  int readable = 0;
  for (int round = 0; round < 10000; ++round) {
    std::string text = seeds[random() % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int edit = 0; edit < edits; ++edit) {
      // The added one lets an edit fall at the very end, where an insert or replace appends and an
      // erase removes nothing. It also keeps the modulus above zero once edits have emptied the
      // text.
      const std::size_t at = random() % (text.size() + 1);
      const std::string_view piece = kPieces[random() % std::size(kPieces)];
      switch (random() % 3) {
        case 0:
          text.insert(at, piece);
          break;
        case 1:
          text.erase(at, 1 + random() % 4);
          break;
        default:
          text.replace(at, 1, piece);
      }
    }
    const std::string expected = referenceOutcome(text, "bytes");
    ASSERT_EQ(fastOutcome(text, "bytes"), expected) << text;
    if (expected == "refused") continue;
    ++readable;
    const JsonWithBytes read = JsonWithBytes::parse(bytesOf(text), "bytes");
    // An edited text can still be JSON without being an object, and such a value cannot be written
    // back with a member, so only objects make the round trip.
    if (read.value.is_object()) {
      ASSERT_EQ(writeDisagreement(read.value, "bytes", read.bytes.value_or(Bytes{})), "") << text;
    }
  }
  // The edits must leave enough texts readable for the comparison to mean something.
  EXPECT_GT(readable, 1000);
}

}  // namespace
}  // namespace kessa
