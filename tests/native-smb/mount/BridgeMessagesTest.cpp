// The helper's requests and replies against the journal host's own reader and writer of the
// same frames: every field the helper writes reaches the host as written, and every reply the
// host writes reads back as sent, data of the largest size included.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "KessaCore/drive/MountRequest.h"
#include "KessaCore/drive/MountResponse.h"
#include "KessaCore/records/KessaFailure.h"
#include "native-smb/mount/BridgeMessages.h"
#include "platform/Json.h"
#include "platform/MountChannel.h"
#include "tests/support/SourceTree.h"

namespace nativemount {
namespace {

using kessa::Bytes;
using kessa::Json;

// The fixed seed gives the same bytes on every call, so a test can call this again to get its
// expected value; a shorter result is a prefix of a longer one.
Bytes patterned(std::size_t count) {
  std::mt19937 random(77);
  Bytes bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Compares whole texts, so a change of member order fails too. Offset, length and replace are
// written even at their defaults, while empty or unset members are left out: the first request has
// no inode, the second no path and no bytes.
TEST(BridgeMessagesTest, RequestsKeepTheirMemberOrderWithDataSplicedIn) {
  BridgeRequest write;
  write.operation = "streamWrite";
  write.path = "/a \"b\"";
  write.offset = 7;
  write.bytes = kessa::bytesOf("hi");
  write.modified = 1.5;
  write.stream = "s";
  EXPECT_EQ(kessa::textOf(write.body()),
            R"({"operation":"streamWrite","path":"/a \"b\"","offset":7,"length":0,)"
            R"("bytes":"aGk=","modified":1.5,"replace":false,"stream":"s"})");
  BridgeRequest sync;
  sync.operation = "sync";
  sync.inode = "i";
  EXPECT_EQ(kessa::textOf(sync.body()),
            R"({"operation":"sync","inode":"i","offset":0,"length":0,"replace":false})");
  // The byte 0xff occurs nowhere in valid UTF-8, so building the body must throw instead of
  // producing a frame with broken text.
  BridgeRequest badText;
  badText.operation = "stat";
  badText.path = "/\xff";
  EXPECT_THROW(badText.body(), kessa::EncodingError);
}

TEST(BridgeMessagesTest, TheHostReadsEveryFieldTheHelperWrites) {
  // No data, a single byte that needs base64 padding, and 1 MiB. The empty round also leaves
  // `sync` and `caseless` false, to cover members that are absent.
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20}) {
    SCOPED_TRACE(count);
    BridgeRequest sent;
    sent.operation = "write";
    sent.path = "/p";
    sent.destination = "/d";
    sent.inode = "i-1";
    sent.offset = 4096;
    sent.length = 3;
    sent.bytes = patterned(count);
    sent.modified = 12.25;
    sent.replace = true;
    sent.stream = "st";
    sent.sync = count != 0;
    sent.caseless = count != 0;
    const kessa::MountRequest got = kessa::MountRequest::decode(sent.body());
    EXPECT_EQ(got.operation(), "write");
    EXPECT_EQ(got.path, "/p");
    EXPECT_EQ(got.destination, "/d");
    EXPECT_EQ(got.inode, "i-1");
    EXPECT_EQ(got.offset, 4096);
    EXPECT_EQ(got.length, 3);
    // Empty data is left out of the request, which the host reads as absent.
    EXPECT_EQ(got.bytes, count == 0 ? std::nullopt : std::optional<Bytes>(sent.bytes));
    EXPECT_EQ(got.modified, 12.25);
    EXPECT_EQ(got.replace, true);
    EXPECT_EQ(got.stream, "st");
    // "sync" goes only when true; absent, the host takes it as false.
    EXPECT_EQ(got.sync, count == 0 ? std::nullopt : std::optional<bool>(true));
    EXPECT_EQ(got.caseless, count == 0 ? std::nullopt : std::optional<bool>(true));
    // body() was given no slot, so neither slot member may appear.
    EXPECT_FALSE(got.slot);
    EXPECT_FALSE(got.slotBytes);
  }
  // A slot with a byte count says the data is already there, so the frame carries only the slot
  // and the count. A slot without a count still leaves the data in the frame.
  BridgeRequest slotted;
  slotted.operation = "write";
  slotted.bytes = patterned(5);
  const kessa::MountRequest inSlot =
      kessa::MountRequest::decode(slotted.body(BridgeSlot{.index = 1, .bytes = 5}));
  EXPECT_EQ(inSlot.slot, 1);
  EXPECT_EQ(inSlot.slotBytes, 5);
  EXPECT_FALSE(inSlot.bytes) << "data in the slot went into the frame too";
  const kessa::MountRequest askingSlot =
      kessa::MountRequest::decode(slotted.body(BridgeSlot{.index = 0, .bytes = std::nullopt}));
  EXPECT_EQ(askingSlot.slot, 0);
  EXPECT_FALSE(askingSlot.slotBytes);
  EXPECT_EQ(askingSlot.bytes, slotted.bytes);
}

// docs/mount-frames.md's table of request members, by key.
std::set<std::string> documentedRequestKeys() {
  std::ifstream page(kessa::testing::sourceTree() / "docs/mount-frames.md");
  EXPECT_TRUE(page) << "docs/mount-frames.md";
  std::set<std::string> keys;
  std::string line;
  // Skips to the table's heading. If it is not found, the set stays empty and the comparison with
  // the written keys fails.
  while (std::getline(page, line) && !line.starts_with("| Key | JSON | Meaning |")) {
  }
  std::getline(page, line);  // the rule under the heading
  // The first line that does not open with a quoted key ends the table.
  while (std::getline(page, line) && line.starts_with("| \"")) {
    // The key starts at index 3, after the bar, the space and the opening quote. In a row opening
    // with | "path" the closing quote is at 7, so substr(3, 4) gives path.
    const std::size_t end = line.find('"', 3);
    EXPECT_NE(end, std::string::npos) << line;
    if (end != std::string::npos) keys.insert(line.substr(3, end - 3));
  }
  return keys;
}

TEST(BridgeMessagesTest, TheDocumentsTableListsEveryMemberOfARequest) {
  // Each member that is left out when empty or unset gets a value here, so that its key is
  // written. A new optional member must be set here as well, or the comparison misses it.
  BridgeRequest full;
  full.operation = "write";
  full.path = "/p";
  full.destination = "/d";
  full.inode = "i";
  full.bytes = patterned(1);
  full.modified = 1;
  full.stream = "s";
  full.sync = true;
  full.caseless = true;
  std::set<std::string> written;
  // No single body holds all the keys: "bytes" appears only without a filled slot, "slotBytes"
  // only with one. The union of both bodies is compared.
  for (const std::optional<BridgeSlot>& slot :
       {std::optional<BridgeSlot>{},
        std::optional<BridgeSlot>{BridgeSlot{.index = 0, .bytes = 1}}}) {
    const Json body = kessa::json::parse(full.body(slot, 7));
    for (const auto& [key, value] : body.items()) written.insert(key);
  }
  // Equal sets work both ways: a member missing from the document fails, and so does a documented
  // one that is not written.
  EXPECT_EQ(written, documentedRequestKeys());
}

TEST(BridgeMessagesTest, TheHelperReadsEveryReplyTheHostWrites) {
  kessa::MountResponse read;
  read.bytes = patterned(std::size_t{1} << 20);
  EXPECT_EQ(BridgeResponse::decode(read.body()).bytes, *read.bytes);

  // One reply with entries, streams and data together, to show that they do not disturb each other
  // when read.
  kessa::MountResponse listing;
  kessa::FileEntry entry;
  entry.path = "/docs/a";
  entry.inode = "n1";
  entry.kind = "directory";
  entry.size = 12;
  entry.modified = 3.5;
  entry.mode = 0755;
  listing.entries = std::vector<kessa::FileEntry>{entry};
  listing.streams = std::vector<kessa::MountStream>{{"s", 9}};
  listing.bytes = kessa::bytesOf("ab");
  const BridgeResponse got = BridgeResponse::decode(listing.body());
  ASSERT_EQ(got.entries.size(), 1u);
  EXPECT_EQ(got.entries[0].path, "/docs/a");
  EXPECT_EQ(got.entries[0].inode, "n1");
  EXPECT_TRUE(got.entries[0].isDirectory());
  EXPECT_EQ(got.entries[0].size, 12);
  EXPECT_EQ(got.entries[0].mode, 0755);
  EXPECT_EQ(got.entries[0].modified, 3.5);
  ASSERT_EQ(got.streams.size(), 1u);
  EXPECT_EQ(got.streams[0].size, 9);
  EXPECT_EQ(got.bytes, kessa::bytesOf("ab"));
  // A reply that names no status reads as 0, which is how success looks to the helper.
  EXPECT_EQ(got.status, 0);
  EXPECT_FALSE(got.slot);

  kessa::MountResponse slotted;
  slotted.slot = 1;
  slotted.slotBytes = 1048576;
  const BridgeResponse inSlot = BridgeResponse::decode(slotted.body());
  EXPECT_EQ(inSlot.slot, 1);
  EXPECT_EQ(inSlot.slotBytes, 1048576);
  EXPECT_TRUE(inSlot.bytes.empty());
  // A reply without "existed" reads as false; the loop below sends both values explicitly.
  EXPECT_FALSE(inSlot.existed);

  for (const bool existed : {false, true}) {
    kessa::MountResponse replaced;
    replaced.existed = existed;
    EXPECT_EQ(BridgeResponse::decode(replaced.body()).existed, existed);
  }

  // The failure's kind travels as a status number, here 404 for kNotFound.
  const kessa::MountResponse failed = kessa::MountResponse::failed(
      std::make_exception_ptr(kessa::KessaFailure(kessa::KessaFailure::kNotFound, "gone")));
  EXPECT_EQ(BridgeResponse::decode(failed.body()).status, 404);
}

// The host names a request's id first in every reply, whatever else the reply holds, so the
// helper finds the exchange before reading the rest; decode() reads it wherever it stands.
TEST(BridgeMessagesTest, TheHostNamesTheRequestsIdFirstInEveryReply) {
  kessa::MountResponse empty;
  kessa::MountResponse read;
  read.bytes = patterned(4096);
  kessa::MountResponse failed = kessa::MountResponse::failed(
      std::make_exception_ptr(kessa::KessaFailure(kessa::KessaFailure::kNotFound, "gone")));
  // Base64 makes data a third longer, so bytes that already fill the largest frame cannot fit once
  // encoded. The reply then becomes a bare status 507.
  kessa::MountResponse tooLarge;
  tooLarge.bytes = patterned(kessa::MountChannel::kMaximumFrame);
  for (kessa::MountResponse* reply : {&empty, &read, &failed, &tooLarge}) {
    // Id 0 must be told apart from no id at all, and the last one does not fit in 32 bits.
    for (const std::int64_t id :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{40}, std::int64_t{123456789012}}) {
      reply->id = id;
      const kessa::Bytes body = reply->body();
      EXPECT_EQ(BridgeResponse::leadingId(body), id) << kessa::textOf(body).substr(0, 40);
      const BridgeResponse decoded = BridgeResponse::decode(body);
      EXPECT_EQ(decoded.id, id);
      // Only `read` brings its data across; the oversized reply decodes with none.
      EXPECT_EQ(decoded.bytes, reply == &read ? *read.bytes : kessa::Bytes());
    }
    // Clearing the id shows that a reply without one yields nothing, and leaves `empty` bare for
    // the text comparisons after the loop.
    reply->id.reset();
    EXPECT_FALSE(BridgeResponse::leadingId(reply->body()));
  }
  EXPECT_EQ(kessa::textOf(empty.body()), "{}");
  empty.id = 5;
  EXPECT_EQ(kessa::textOf(empty.body()), R"({"id":5})");
  tooLarge.id = 5;
  EXPECT_EQ(kessa::textOf(tooLarge.body()), R"({"id":5,"status":507})");
}

// The search accepts only a body that opens exactly with the id member, then digits without a
// leading zero, then a comma or closing brace. Anything else gives no id, even valid JSON with a
// space in front. The 19-digit id is refused although it would fit in 64 bits.
TEST(BridgeMessagesTest, OnlyALeadingIdOfPlainDigitsIsFoundBeforeDecoding) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {R"({"id":3})", 3},
      {R"({"id":0,"status":404})", 0},
      {R"({"status":404,"id":3})", std::nullopt},
      {R"({"id":03})", std::nullopt},
      {R"({"id":-3})", std::nullopt},
      {R"({"id":3.5})", std::nullopt},
      {R"({"id":"3"})", std::nullopt},
      {R"({"id":3)", std::nullopt},
      {R"({"id":)", std::nullopt},
      {R"({"id":1234567890123456789})", std::nullopt},
      {R"( {"id":3})", std::nullopt},
  };
  for (const auto& [body, id] : cases) {
    EXPECT_EQ(BridgeResponse::leadingId(kessa::bytesOf(body)), id) << body;
  }
}

// Covers an empty body, an array in place of an object, base64 cut to three characters, a trailing
// comma, and members of the wrong type, such as a fractional slotBytes. Each must raise
// DecodingError, not pass as a reply with defaults.
TEST(BridgeMessagesTest, RepliesOfTheWrongShapeAreRefused) {
  for (const char* body :
       {"", "[]", "{\"bytes\":\"QUJ\"}", "{\"bytes\":5}", "{\"bytes\":\"QUJD\",}",
        "{\"status\":\"x\"}", "{\"slot\":\"0\"}", "{\"slotBytes\":1.5}"}) {
    EXPECT_THROW(BridgeResponse::decode(kessa::bytesOf(body)), kessa::DecodingError) << body;
  }
}

}  // namespace
}  // namespace nativemount
