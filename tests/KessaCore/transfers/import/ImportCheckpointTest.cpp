/*
 * Checks that a saved import can be trusted to resume: its consistency rules, the paths it starts
 * with, and its JSON form. Most of the work is done by tables of small changes to one known good
 * sample, so that a refusal points at the change just made. Two kinds of refusal are kept apart.
 * The JSON readers throw DecodingError when a value is missing or has the wrong shape, while
 * `validate` throws a KessaFailure with a fixed message when well-formed values contradict each
 * other or the node list. The samples are built in memory, and no path named here has to exist.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KessaCore/transfers/import/ImportCheckpoint.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

// The tests compare these texts in full, so rewording a message in the checkpoint code needs the
// same change here. Several rules share the first text; a case that expects it shows that one of
// them refused, not which one.
constexpr const char* kCheckpoint = "Invalid import checkpoint. Saved data has been preserved.";
constexpr const char* kMetadata = "Invalid saved import metadata progress.";
constexpr const char* kPublication = "Invalid saved import publication.";
constexpr const char* kOperation = "Invalid saved import operation.";
constexpr const char* kNode = "Invalid saved import node.";

// Size 0 doubles as the mark of a folder, so this helper cannot make an empty file. The source
// path is joined before `relative` is moved into the node, since the argument's content is not to
// be relied on after the move.
ImportNode node(std::string relative, std::int64_t size) {
  ImportNode made;
  made.source = "/source/tree" + relative;
  made.relative = std::move(relative);
  made.fingerprint.size = size;
  made.fingerprint.directory = size == 0;
  return made;
}

// Fills in just enough of an entry for the node rules, which look at its drive and path. The inode
// and kind are fixed fillers that the cases don't vary.
FileEntry staged(const std::string& drive, const std::string& path) {
  FileEntry entry;
  entry.drive = drive;
  entry.path = path;
  entry.inode = "i";
  entry.kind = "file";
  return entry;
}

// Takes a fresh random id on each call, so two requests made here differ even with the same
// content flag and body. Tests that compare requests must therefore compare copies of one request.
JournalRequest request(bool content = false, Bytes body = {}) {
  JournalRequest made{Uuid::random(), false, {}, {}};
  made.content = content;
  made.body = std::move(body);
  return made;
}

// The ordinal is the index of the node that the operation acts on. It is given for publish as
// well, which has no node of its own, and is 0 there.
ImportPending pending(ImportOperation::Kind kind, std::int64_t ordinal) {
  return ImportPending{.request = request(),
                       .operation = ImportOperation{.kind = kind, .ordinal = ordinal}};
}

// A prepared checkpoint of a folder holding one 10-byte file, in its upload pass.
struct Saved {
  // Kept beside the nodes and not above them: the checkpoint holds just their count, and
  // `validate` gets the list as an argument to hold against it.
  ImportCheckpoint checkpoint;
  std::vector<ImportNode> nodes;
};

// The numbers agree with each other on purpose: `nodeCount` 2 matches the root folder and "/f",
// and the totals of 10 bytes and 1 file match "/f" alone. A change to one of them in a test is
// thus the one thing that can break a rule.
Saved prepared() {
  Saved saved;
  saved.checkpoint.source = "/source/tree";
  saved.checkpoint.drive = "drive";
  saved.checkpoint.staging = "/in/.varnex-upload-X";
  saved.checkpoint.destination = "/in/tree";
  saved.checkpoint.nodeCount = 2;
  saved.checkpoint.progress.totalBytes = 10;
  saved.checkpoint.progress.totalFiles = 1;
  saved.checkpoint.progress.prepared = true;
  saved.nodes = {node("", 0), node("/f", 10)};
  return saved;
}

// Limits are tested from both sides where they matter: with 2 nodes, position 2 is valid and 3 is
// not, and with 10 bytes in total, 10 is valid and 11 is not.
TEST(ImportCheckpointTest, ValidateChecksEveryRuleInOrder) {
  using Kind = ImportOperation::Kind;
  struct Case {
    const char* name;
    // Changes a fresh valid sample in place. It may touch the checkpoint, the nodes or both.
    std::function<void(Saved&)> change;
    const char* message;  // nullptr: valid
  };
  const std::vector<Case> cases = {
      {"prepared upload pass", [](Saved&) {}, nullptr},
      {"fewer nodes than counted", [](Saved& s) { s.nodes.pop_back(); }, kCheckpoint},
      {"negative position", [](Saved& s) { s.checkpoint.position = -1; }, kCheckpoint},
      {"position at the count", [](Saved& s) { s.checkpoint.position = 2; }, nullptr},
      {"position past the count", [](Saved& s) { s.checkpoint.position = 3; }, kCheckpoint},
      {"prepared without nodes",
       [](Saved& s) {
         // List and count are emptied together so that they still agree. What is left to refuse is
         // a checkpoint that says it is prepared but has no nodes.
         s.nodes.clear();
         s.checkpoint.nodeCount = 0;
       },
       kCheckpoint},
      {"unprepared with nodes", [](Saved& s) { s.checkpoint.progress.prepared = false; },
       kCheckpoint},
      {"unprepared with a pending request",
       [](Saved& s) {
         // Everything that belongs to a prepared import is cleared, including the flag and the
         // totals in `progress`. The pending request is then the one thing out of place, as there
         // is no node yet for it to act on.
         s.nodes.clear();
         s.checkpoint.nodeCount = 0;
         s.checkpoint.progress = {};
         s.checkpoint.pending = pending(Kind::create, 0);
       },
       kCheckpoint},
      {"complete and cancelled",
       [](Saved& s) { s.checkpoint.progress.complete = s.checkpoint.progress.cancelled = true; },
       kCheckpoint},
      {"complete with a pending request",
       [](Saved& s) {
         // Ordinal 1 is a valid node, so the refusal comes from the completed import still having
         // a request under way and not from the operation's range.
         s.checkpoint.progress.complete = true;
         s.checkpoint.pending = pending(Kind::write, 1);
       },
       kCheckpoint},
      {"negative bytes", [](Saved& s) { s.checkpoint.progress.bytes = -1; }, kCheckpoint},
      {"bytes equal to the total", [](Saved& s) { s.checkpoint.progress.bytes = 10; }, nullptr},
      {"bytes past the total", [](Saved& s) { s.checkpoint.progress.bytes = 11; }, kCheckpoint},
      {"negative files", [](Saved& s) { s.checkpoint.progress.files = -1; }, kCheckpoint},
      {"files past the total", [](Saved& s) { s.checkpoint.progress.files = 2; }, kCheckpoint},
      {"metadata pass before the upload pass ends",
       [](Saved& s) { s.checkpoint.metadataPosition = 2; }, kMetadata},
      {"metadata position at the count",
       [](Saved& s) {
         // Position 2 equals the node count and so ends the upload pass, which the metadata pass
         // has to wait for. The case before this one has the same metadata position without that
         // step and is refused.
         s.checkpoint.position = 2;
         s.checkpoint.metadataPosition = 2;
       },
       nullptr},
      {"metadata pass over",
       [](Saved& s) {
         // Zero is the lower end of the valid range, 0 to 2 for two nodes. The cases below take
         // the first value outside each end, 3 and -1.
         s.checkpoint.position = 2;
         s.checkpoint.metadataPosition = 0;
       },
       nullptr},
      {"metadata position past the count",
       [](Saved& s) {
         s.checkpoint.position = 2;
         s.checkpoint.metadataPosition = 3;
       },
       kMetadata},
      {"negative metadata position",
       [](Saved& s) {
         s.checkpoint.position = 2;
         s.checkpoint.metadataPosition = -1;
       },
       kMetadata},
      {"publish before the upload pass ends",
       [](Saved& s) { s.checkpoint.pending = pending(Kind::publish, 0); }, kPublication},
      {"publish after the upload pass",
       [](Saved& s) {
         // The same pending publish was refused in the case above. Moving the position to the
         // count is the whole difference, so publishing depends on the upload pass being over.
         s.checkpoint.position = 2;
         s.checkpoint.pending = pending(Kind::publish, 0);
       },
       nullptr},
      {"write of the last node", [](Saved& s) { s.checkpoint.pending = pending(Kind::write, 1); },
       nullptr},
      {"write past the last node", [](Saved& s) { s.checkpoint.pending = pending(Kind::write, 2); },
       kOperation},
      {"remove of a negative ordinal",
       [](Saved& s) { s.checkpoint.pending = pending(Kind::remove, -1); }, kOperation},
      {"offset at the size", [](Saved& s) { s.nodes[1].offset = 10; }, nullptr},
      {"offset past the size", [](Saved& s) { s.nodes[1].offset = 11; }, kNode},
      {"negative offset", [](Saved& s) { s.nodes[1].offset = -1; }, kNode},
      {"negative size with offset 0", [](Saved& s) { s.nodes[1].fingerprint.size = -5; }, nullptr},
      {"negative size with an offset",
       [](Saved& s) {
         // A negative size counts as zero when the offset is bounded. Compared with -5 directly,
         // offset 0 in the case above would be too large as well; as it is, 0 passes and 1 is
         // refused.
         s.nodes[1].fingerprint.size = -5;
         s.nodes[1].offset = 1;
       },
       kNode},
      {"root staged as the staging item",
       [](Saved& s) { s.nodes[0].entry = staged("drive", "/in/.varnex-upload-X"); }, nullptr},
      {"child staged below the staging item",
       [](Saved& s) { s.nodes[1].entry = staged("drive", "/in/.varnex-upload-X/f"); }, nullptr},
      {"staged path in another normalization form",
       [](Saved& s) {
         // Both paths show the same "café", once with a single code point (C3 A9) and once as "e"
         // with a combining accent (CC 81). A comparison of raw bytes would not find the entry
         // below the staging item, so both have to be brought to one form first.
         s.checkpoint.staging = "/in/caf\xC3\xA9";
         s.nodes[1].entry = staged("drive", "/in/cafe\xCC\x81/f");
       },
       nullptr},
      {"child entry at the published path",
       [](Saved& s) { s.nodes[1].entry = staged("drive", "/in/tree/f"); }, kNode},
      {"entry of another drive",
       [](Saved& s) { s.nodes[1].entry = staged("other", "/in/.varnex-upload-X/f"); }, kNode},
      {"first broken rule wins",
       [](Saved& s) {
         // Two rules are broken at once: the count says 5 for 2 nodes, and the offset 99 is past
         // the size 10. The message for the count proves that it is checked before the nodes are
         // looked at.
         s.checkpoint.nodeCount = 5;
         s.nodes[1].offset = 99;
       },
       kCheckpoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that no change carries over into the next one.
    Saved saved = prepared();
    c.change(saved);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(saved.checkpoint.validate(saved.nodes));
    } else {
      // Inconsistent saved data is reported as an internal failure. Status and text are both
      // compared, since the text tells which group of rules refused.
      EXPECT_KESSA_FAILURE(saved.checkpoint.validate(saved.nodes), KessaFailure::kInternal,
                           c.message);
    }
  }
}

// A target of "/" must not give a double slash: the results are "/Photos" and "/Shared/Photos".
// The destination takes the last part of the source path as its name.
TEST(ImportCheckpointTest, StagingAndDestinationFollowTheTargetFolder) {
  const ImportCheckpoint atRoot = ImportCheckpoint::begin("/home/me/Photos", "d", "/");
  EXPECT_TRUE(atRoot.staging.starts_with("/.varnex-upload-")) << atRoot.staging;
  // A UUID in text form has 36 characters, so the name is the 16 characters of the prefix and one
  // UUID, 52 in all.
  EXPECT_EQ(atRoot.staging.size(), std::string("/.varnex-upload-").size() + 36);
  EXPECT_EQ(atRoot.destination, "/Photos");
  const ImportCheckpoint inFolder = ImportCheckpoint::begin("/home/me/Photos", "d", "/Shared");
  EXPECT_TRUE(inFolder.staging.starts_with("/Shared/.varnex-upload-")) << inFolder.staging;
  EXPECT_EQ(inFolder.destination, "/Shared/Photos");
  // The staging name is random, which keeps two imports into one folder from writing into the same
  // staging item.
  EXPECT_NE(ImportCheckpoint::begin("/a", "d", "/").staging, atRoot.staging);
}

// Absent optionals are left out when written, but the reader also takes null for them and skips
// keys it doesn't know.
TEST(ImportCheckpointTest, RoundTripsAndLeavesAbsentOptionalsOut) {
  Saved saved = prepared();
  Json written = saved.checkpoint.toJson();
  EXPECT_FALSE(written.contains("metadataPosition"));
  EXPECT_FALSE(written.contains("pending"));
  EXPECT_EQ(ImportCheckpoint::fromJson(written), saved.checkpoint);

  written["metadataPosition"] = nullptr;
  written["pending"] = nullptr;
  written["unknown"] = 1;
  EXPECT_EQ(ImportCheckpoint::fromJson(written), saved.checkpoint);

  saved.checkpoint.position = 2;
  saved.checkpoint.metadataPosition = 1;
  // The body holds bytes such as 0 and 255 that JSON text could not carry as they are, so it comes
  // back equal only if its encoding is exact.
  saved.checkpoint.pending = ImportPending{
      .request = request(true, Bytes{0, 1, 2, 255}),
      .operation = ImportOperation{.kind = ImportOperation::Kind::write, .ordinal = 1}};
  saved.checkpoint.pending->request.query = {{"path", "/in/x"}, {"offset", "0"}};
  // Goes through real text and not just a Json value, so that writer and parser are covered too.
  EXPECT_EQ(ImportCheckpoint::fromJson(json::parse(json::write(saved.checkpoint.toJson()))),
            saved.checkpoint);

  saved.nodes[1].entry = staged("drive", "/in/.varnex-upload-X/f");
  saved.nodes[1].offset = 4;
  EXPECT_EQ(ImportNode::fromJson(saved.nodes[1].toJson()), saved.nodes[1]);
  EXPECT_FALSE(saved.nodes[0].toJson().contains("entry"));
}

// These cases break the shape of the JSON, so the readers must refuse on their own, before
// `validate` could be called.
TEST(ImportCheckpointTest, ReadersRefuseWhatBreaksTheRules) {
  const Json checkpoint = prepared().checkpoint.toJson();
  // The entry is optional in a node. It is set here so that the case that erases its path has
  // something to erase.
  ImportNode withEntry = node("/f", 10);
  withEntry.entry = staged("drive", "/in/.varnex-upload-X/f");
  const Json nodeJson = withEntry.toJson();
  struct Case {
    const char* name;
    std::function<void()> read;
  };
  auto checkpointWith = [&](const std::function<void(Json&)>& change) {
    // Captures by value because the returned function runs later, in the loop below. By then the
    // `change` passed in, often a temporary, is gone.
    return [=] {
      Json copy = checkpoint;
      change(copy);
      ImportCheckpoint::fromJson(copy);
    };
  };
  auto nodeWith = [&](const std::function<void(Json&)>& change) {
    return [=] {
      Json copy = nodeJson;
      change(copy);
      ImportNode::fromJson(copy);
    };
  };
  const std::vector<Case> cases = {
      {"missing position", checkpointWith([](Json& j) { j.erase("position"); })},
      {"null drive", checkpointWith([](Json& j) { j["drive"] = nullptr; })},
      {"position as text", checkpointWith([](Json& j) { j["position"] = "1"; })},
      {"fractional node count", checkpointWith([](Json& j) { j["nodeCount"] = 1.5; })},
      {"source not a URL", checkpointWith([](Json& j) { j["source"] = "/source/tree"; })},
      {"source of another scheme",
       checkpointWith([](Json& j) { j["source"] = "https://example.com/x"; })},
      {"progress missing a flag", checkpointWith([](Json& j) { j["progress"].erase("prepared"); })},
      {"metadata position as text", checkpointWith([](Json& j) { j["metadataPosition"] = "0"; })},
      {"pending without operation", checkpointWith([](Json& j) {
         // The request is complete with its four keys, which leaves the missing operation as the
         // reason for the refusal.
         j["pending"] = {{"request",
                          {{"id", Uuid::random().text()},
                           {"content", false},
                           {"query", Json::object()},
                           {"body", ""}}}};
       })},
      {"request body not Base64", checkpointWith([](Json& j) {
         // Asterisks are outside the Base64 alphabet. The operation is a valid publish, so the
         // body is what gets refused.
         j["pending"] = {{"request",
                          {{"id", Uuid::random().text()},
                           {"content", false},
                           {"query", Json::object()},
                           {"body", "***"}}},
                         {"operation", {{"publish", Json::object()}}}};
       })},
      {"fingerprint missing changedNanos",
       nodeWith([](Json& j) { j["fingerprint"].erase("changedNanos"); })},
      {"negative inode", nodeWith([](Json& j) { j["fingerprint"]["inode"] = -1; })},
      {"directory as a number", nodeWith([](Json& j) { j["fingerprint"]["directory"] = 1; })},
      {"relative missing", nodeWith([](Json& j) { j.erase("relative"); })},
      {"entry without path", nodeWith([](Json& j) { j["entry"].erase("path"); })},
      {"offset past 64 bits", nodeWith([](Json& j) { j["offset"] = std::uint64_t{1} << 63; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.read(), DecodingError);
  }
}

// An operation is an object with one known key naming its kind. Unknown keys beside it, or inside
// its value, are skipped and not counted, as the "extra" and "other" cases show.
TEST(ImportCheckpointTest, OperationsReadOneCaseKey) {
  using Kind = ImportOperation::Kind;
  const ImportOperation write{.kind = Kind::write, .ordinal = 12};
  EXPECT_EQ(write.toJson(), Json::parse(R"({"write":{"_0":12}})"));
  const ImportOperation publish{.kind = Kind::publish, .ordinal = 0};
  // A publish is written without its ordinal. Reading it back therefore gives the default ordinal,
  // which must equal the one of a publish made without naming it.
  EXPECT_EQ(publish.toJson(), Json::parse(R"({"publish":{}})"));
  struct Case {
    const char* text;
    std::optional<ImportOperation> read;  // none: refused
    bool keyCount;                        // refused for its number of case keys
  };
  const std::vector<Case> cases = {
      {R"({"write":{"_0":12},"extra":1})", ImportOperation{.kind = Kind::write, .ordinal = 12},
       false},
      {R"({"publish":{}})", ImportOperation{.kind = Kind::publish}, false},
      {R"({"remove":{"_0":3,"other":true}})", ImportOperation{.kind = Kind::remove, .ordinal = 3},
       false},
      {R"({"write":{"_0":1},"remove":{"_0":2}})", std::nullopt, true},
      {R"({})", std::nullopt, true},
      {R"({"create":7})", std::nullopt, false},
      {R"({"metadata":{}})", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.read) {
      EXPECT_EQ(ImportOperation::fromJson(Json::parse(c.text)), c.read.value());
      continue;
    }
    try {
      ImportOperation::fromJson(Json::parse(c.text));
      ADD_FAILURE() << "read";
    } catch (const DecodingError& error) {
      // The cases with one known key but a bad value also throw, but with a text of their own that
      // is not fixed here.
      if (c.keyCount) {
        EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
      }
    }
  }
}

}  // namespace
}  // namespace kessa
