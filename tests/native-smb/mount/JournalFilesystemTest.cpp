// The mount helper's file system over a real pipe pair to a scripted journal host: the requests
// each operation sends, the replies' statuses as POSIX errors, the stream forms, and a broken
// channel that stays broken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <thread>

#include "native-smb/interface/HostTime.h"
#include "native-smb/interface/InPlaceReader.h"
#include "native-smb/mount/BridgePath.h"
#include "native-smb/mount/JournalBridge.h"
#include "native-smb/mount/JournalFile.h"
#include "native-smb/mount/JournalFilesystem.h"
#include "native-smb/smb/wire/FileTime.h"
#include "platform/Base64.h"
#include "platform/FullTransfer.h"
#include "platform/Json.h"
#include "platform/MountChannel.h"
#include "tests/native-smb/mount/BridgePipes.h"
#include "tests/support/BytePattern.h"
#include "tests/support/RawFrame.h"

namespace nativemount {
namespace {

using kessa::Bytes;
using kessa::Json;

// A journal host that answers each request frame with the next scripted reply frame (raw
// bytes, so a test can send a broken one) and keeps every request it read. Its bridge sends a
// held write after `idle`: by default never while a test runs.
class ScriptedHost {
 public:
  explicit ScriptedHost(std::chrono::milliseconds idle = std::chrono::hours(24)) {
    testing::openBridgePipes(
        bridge_, in_, out_,
        [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          logged_.push_back(line);
        },
        idle);
    serving_ = std::thread([this] { serve(); });
  }
  ~ScriptedHost() {
    bridge_.reset();  // closes the request pipe, which ends serve()
    serving_.join();
  }

  JournalBridge& bridge() { return *bridge_; }
  void reply(const Json& body) { replyRaw(frame(body.dump())); }
  void replyRaw(Bytes bytes) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(bytes));
  }
  std::vector<Json> requests() {
    std::vector<Json> parsed;
    for (const std::string& body : bodies()) parsed.push_back(kessa::json::parse(body));
    return parsed;
  }
  // The operation and path of each request from the `first` on.
  std::vector<std::string> sentSince(std::size_t first) {
    std::vector<std::string> sent;
    const std::vector<Json> all = requests();
    for (std::size_t i = first; i < all.size(); ++i) {
      sent.push_back(all[i]["operation"].get<std::string>() + " " +
                     all[i]["path"].get<std::string>());
    }
    return sent;
  }
  // Returns once the host has read `count` requests in all.
  void waitForRequests(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return requests_.size() >= count; });
  }
  // From now on each request is read and kept but answered only once releaseReplies() ran.
  void holdReplies() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void releaseReplies() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    released_.notify_all();
  }
  // Forgets the replies no request took.
  void dropReplies() {
    std::lock_guard lock(mutex_);
    replies_.clear();
  }
  // The request bodies as sent, member order included.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  static Bytes frame(const std::string& body) { return kessa::testing::rawFrame(body); }
  // The lines the bridge logged.
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex_);
    return logged_;
  }

 private:
  void serve() {
    for (;;) {
      kessa::JsonFrame::Read request = kessa::MountChannel::kFrame.read(in_.get());
      if (request.outcome != kessa::JsonFrame::Outcome::kBody) return;
      Bytes answer = frame("{}");
      {
        std::unique_lock lock(mutex_);
        requests_.emplace_back(request.body.begin(), request.body.end());
        arrived_.notify_all();
        released_.wait(lock, [&] { return !holding_; });
        if (!replies_.empty()) {
          answer = std::move(replies_.front());
          replies_.pop_front();
        }
      }
      try {
        kessa::writeAll(out_.get(), answer, "scripted reply");
      } catch (const std::system_error&) {
        return;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable released_;
  bool holding_ = false;
  std::deque<Bytes> replies_;
  std::vector<std::string> requests_;
  std::vector<std::string> logged_;
  kessa::UniqueFd in_;
  kessa::UniqueFd out_;
  std::optional<JournalBridge> bridge_;
  std::thread serving_;
};

Json entry(const std::string& path, const std::string& kind = "file", std::int64_t size = 0) {
  return Json{{"inode", "i" + path},
              {"path", path},
              {"kind", kind},
              {"size", size},
              {"modified", 1700000000.25}};
}

// Replies a scripted host gives one operation, the requests it must get (operation and path of
// each) and the error the operation ends with (0 for none).
struct ScriptedCase {
  const char* name;
  std::string path;
  std::vector<Json> replies;
  std::vector<std::string> sent;
  int error;
};

template <class Body>
int errorOf(Body body) {
  try {
    body();
  } catch (const std::system_error& failure) {
    return failure.code().value();
  }
  return 0;
}

class JournalFilesystemTest : public ::testing::Test {
 protected:
  ScriptedHost host_;
  JournalFilesystem files_{host_.bridge()};
};

TEST(BridgePathTest, SplitsCleansAndNames) {
  EXPECT_EQ(BridgePath::split("a//b/./c/").path, "/a/b/c");
  EXPECT_EQ(BridgePath::split("a//b/./c/").stream, "");
  EXPECT_EQ(BridgePath::split("/a:meta").path, "/a");
  EXPECT_EQ(BridgePath::split("/a:meta").stream, "meta");
  EXPECT_EQ(BridgePath::split("/a:").stream, "");
  EXPECT_EQ(BridgePath::lastElement(""), ".");
  EXPECT_EQ(BridgePath::lastElement("///"), "/");
  EXPECT_EQ(BridgePath::lastElement("/a/b//"), "b");
}

TEST(JournalBridgeTest, StatusesBecomePosixErrors) {
  const std::pair<std::int64_t, int> cases[] = {
      {0, 0},        {400, EINVAL}, {422, EINVAL}, {401, EACCES},  {403, EACCES},
      {404, ENOENT}, {409, EBUSY},  {412, EBUSY},  {501, ENOTSUP}, {507, ENOSPC},
      {500, EIO},    {399, EIO},    {-1, EIO},
  };
  for (const auto& [status, error] : cases) {
    EXPECT_EQ(JournalBridge::errorFor(status).value(), error) << status;
  }
}

TEST_F(JournalFilesystemTest, RequestsCarryTheirFieldsInTheProtocolsForm) {
  host_.reply(Json{{"entry", entry("/a")}});
  files_.stat("a");
  host_.reply(Json{{"streams", Json::array()}});
  host_.reply(Json{{"entry", entry("/a", "directory")}});
  EXPECT_FALSE(files_.stat("/a:meta").isDirectory()) << "a stream is always a file";
  files_.mkDir("x:y", 0755);
  const auto requests = host_.requests();
  // Each request names itself first, in the order sent, so a reply can be found by its id.
  EXPECT_EQ(host_.bodies()[0],
            R"({"id":1,"operation":"stat","path":"/a","offset":0,"length":0,"replace":false})");
  EXPECT_EQ(requests[1]["operation"], "streams") << "a stream's name is looked up first";
  EXPECT_EQ(requests[2], (Json{{"id", 3},
                               {"operation", "streamStat"},
                               {"path", "/a"},
                               {"offset", 0},
                               {"length", 0},
                               {"replace", false},
                               {"stream", "meta"}}));
  EXPECT_EQ(requests[3]["path"], "/x:y") << "mkdir does not split off a stream";
}

TEST_F(JournalFilesystemTest, AttributesFollowTheEntry) {
  host_.reply(Json{{"entry", entry("/d", "directory")}});
  EXPECT_EQ(files_.stat("/d").mode, 040755);
  Json withMode = entry("/d", "directory");
  withMode["mode"] = 0100600;
  host_.reply(Json{{"entry", withMode}});
  const served::Stat stat = files_.stat("/d");
  EXPECT_EQ(stat.mode, 040600);
  EXPECT_NE(stat.inode, 0u);
  EXPECT_EQ(stat.modTime->time_since_epoch(), std::chrono::milliseconds(1700000000250));
  host_.reply(Json{{"status", 404}});
  EXPECT_EQ(errorOf([&] { files_.stat("/missing"); }), ENOENT);
  host_.reply(Json::object());
  EXPECT_EQ(errorOf([&] { files_.stat("/d"); }), EIO) << "a reply without an entry";
}

// A "modified" past 2262 was once cast to int64 unchecked: undefined behaviour.
TEST_F(JournalFilesystemTest, EveryReplyTimeGivesADefinedStatAndFiletime) {
  constexpr std::uint64_t kEpochFiletime = 116444736000000000;
  const std::uint64_t earliest = 0;
  const std::uint64_t latest = 0x7FFFFFFFFFFFFFFF;
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    double modified;
    std::uint64_t filetime;
  } cases[] = {
      {1e10, kEpochFiletime + 100000000000000000},  // 2286, past a nanosecond clock
      {1e19, latest},
      {-1e19, earliest},
      {std::nan(""), kEpochFiletime},
      {infinity, latest},
      {-infinity, earliest},
      {0.5, kEpochFiletime + 5000000},
  };
  for (const auto& c : cases) {
    BridgeEntry entry;
    entry.modified = c.modified;
    const served::Stat stat = JournalFilesystem::attributes(entry);
    ASSERT_TRUE(stat.modTime) << c.modified;
    EXPECT_EQ(smb::filetime(*stat.modTime), c.filetime) << c.modified;
  }
  // The same through a reply of the host.
  Json far = entry("/far");
  far["modified"] = 1e19;
  host_.reply(Json{{"entry", far}});
  EXPECT_EQ(files_.stat("/far").modTime, served::HostTime::kLatestFiletime);
}

TEST_F(JournalFilesystemTest, RenameRefusalsAndWholeFileCalls) {
  host_.reply(Json{{"status", 409}});
  EXPECT_EQ(errorOf([&] { files_.renameWithOptions("/a", "/b", false); }), EEXIST);
  host_.reply(Json{{"status", 409}});
  EXPECT_EQ(errorOf([&] { files_.rename("/a", "/b"); }), EBUSY);
  EXPECT_EQ(host_.requests()[1]["replace"], true);
  EXPECT_EQ(errorOf([&] { files_.readFile("/a"); }), ENOTSUP);
  EXPECT_EQ(errorOf([&] { files_.writeFile("/a", Bytes{1}, 0644); }), ENOTSUP);
  files_.writeFile("/a:s", {}, 0644);
  EXPECT_EQ(host_.requests().back()["operation"], "streamReplace");
  const std::size_t sent = host_.requests().size();
  files_.setBasicInfo("/a", std::nullopt, 0x20);
  files_.setBasicInfo("/a", std::nullopt, 0x02);  // hidden: taken, and not kept
  EXPECT_EQ(host_.requests().size(), sent) << "nothing to send was sent";
  files_.setBasicInfo("/a:s", served::FileTimePoint(std::chrono::seconds(5)), 0);
  EXPECT_EQ(host_.requests().back()["operation"], "setModified");
  EXPECT_EQ(host_.requests().back()["path"], "/a");
  EXPECT_EQ(host_.requests().back()["modified"], 5.0);
}

TEST_F(JournalFilesystemTest, AStreamOfAMissingFileBringsTheFileIntoBeing) {
  const Json missing{{"status", 404}};
  const ScriptedCase cases[] = {
      {"missing file",
       "/a:meta",
       {missing, missing, Json::object(), Json::object()},
       {"streams /a", "streamReplace /a", "create /a", "streamReplace /a"},
       0},
      {"file made meanwhile",
       "/a:meta",
       {missing, missing, Json{{"status", 409}}, Json::object()},
       {"streams /a", "streamReplace /a", "create /a", "streamReplace /a"},
       0},
      {"missing folder",
       "/d/a:meta",
       {missing, missing, missing},
       {"streams /d/a", "streamReplace /d/a", "create /d/a"},
       ENOENT},
      {"plain file", "/a", {missing}, {"replace /a"}, ENOENT},
  };
  for (const ScriptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = host_.requests().size();
    for (const Json& reply : c.replies) host_.reply(reply);
    EXPECT_EQ(errorOf([&] { files_.writeFile(c.path, {}, 0644); }), c.error);
    EXPECT_EQ(host_.sentSince(before), c.sent);
  }
}

TEST_F(JournalFilesystemTest, AStreamIsFoundWhateverTheLetterCaseOfItsName) {
  struct Case {
    const char* asked;
    std::vector<std::string> existing;
    const char* sent;
  };
  const Case cases[] = {
      {"SECOND STREAM", {"meta", "Second Stream"}, "Second Stream"},
      {"X", {"x", "X"}, "X"},  // the exact name first
      {"new", {"meta"}, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    Json streams = Json::array();
    for (const std::string& name : c.existing) streams.push_back(Json{{"name", name}, {"size", 1}});
    host_.reply(Json{{"streams", streams}});
    host_.reply(Json{{"entry", entry("/a")}});
    files_.stat(std::string("/a:") + c.asked);
    EXPECT_EQ(host_.requests().back()["stream"], c.sent);
  }
}

TEST_F(JournalFilesystemTest, ListingsNameEachChildByItsLastElement) {
  host_.reply(Json{{"entries", Json::array({entry("/d/a"), entry("/d/sub", "directory")})}});
  const auto children = files_.listDir("/d");
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].name, "a");
  EXPECT_EQ(children[0].fileType, 1);
  EXPECT_EQ(children[1].name, "sub");
  EXPECT_EQ(children[1].fileType, 2);
  host_.reply(Json{{"streams", Json::array({Json{{"name", "AFP_AfpInfo"}, {"size", 60}}})}});
  const auto streams = files_.listStreams("/d/a");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].name, "AFP_AfpInfo");
}

TEST_F(JournalFilesystemTest, OpenFilesReadWriteAndKnowWhenTheyAreClosed) {
  host_.reply(Json{{"streams", Json::array({Json{{"name", "s"}, {"size", 4}}})}});
  host_.reply(Json{{"entry", entry("/a", "file", 4)}});
  auto file = files_.openFile("/a:S");
  auto& writable = dynamic_cast<served::WritableFile&>(*file);
  EXPECT_EQ(file->size(), 4) << "an fstat reply without an entry keeps the last size";
  host_.reply(Json{{"bytes", "YWJjZA=="}});  // 4 bytes
  std::uint8_t buffer[10];
  EXPECT_EQ(file->readAt(buffer, 0), 4u);
  host_.reply(Json{{"bytes", "YWJjZGVmZ2hpams="}});  // 11 bytes
  EXPECT_EQ(errorOf([&] { file->readAt(buffer, 0); }), EIO);
  // The same reads shown in place: the bytes handed over once, too many refused unseen.
  auto& inPlace = dynamic_cast<served::InPlaceReader&>(*file);
  Bytes shown;
  const auto show = [&](std::span<const std::uint8_t> data) {
    shown.insert(shown.end(), data.begin(), data.end());
  };
  host_.reply(Json{{"bytes", "YWJjZA=="}});
  inPlace.readInPlace(0, sizeof buffer, show);
  EXPECT_EQ(shown, (Bytes{'a', 'b', 'c', 'd'}));
  host_.reply(Json{{"bytes", "YWJjZGVmZ2hpams="}});
  EXPECT_EQ(errorOf([&] { inPlace.readInPlace(0, sizeof buffer, show); }), EIO);
  EXPECT_EQ(shown.size(), 4u) << "more bytes than asked were handed over";
  const std::size_t sent = host_.requests().size();
  writable.writeAt({}, 0);
  EXPECT_EQ(host_.requests().size(), sent) << "an empty write sent a request";
  host_.reply(Json{{"entry", entry("/a", "file", 9)}});
  writable.writeAt(Bytes{1, 2}, 7);
  EXPECT_EQ(host_.requests().size(), sent) << "a write went before the sync";
  writable.sync();
  ASSERT_EQ(host_.requests().size(), sent + 2);
  EXPECT_EQ(host_.requests()[sent]["operation"], "streamWrite");
  EXPECT_EQ(host_.requests()[sent]["stream"], "s");
  EXPECT_EQ(host_.requests().back(), (Json{{"id", sent + 2},
                                           {"operation", "sync"},
                                           {"inode", "i/a"},
                                           {"offset", 0},
                                           {"length", 0},
                                           {"replace", false}}));
  file->close();
  EXPECT_EQ(errorOf([&] { file->readAt(buffer, 0); }), EBADF);
  EXPECT_EQ(errorOf([&] { inPlace.readInPlace(0, sizeof buffer, show); }), EBADF);
  EXPECT_EQ(errorOf([&] { writable.writeAt(Bytes{1}, 0); }), EBADF);
  EXPECT_EQ(errorOf([&] { writable.truncate(0); }), EBADF);
  EXPECT_EQ(errorOf([&] { writable.sync(); }), EBADF);
  host_.reply(Json{{"entry", entry("/a", "file", 3)}});
  EXPECT_EQ(file->size(), 3) << "size still asks the host after close";
}

// A client sends a handle's writes one after another without waiting for each (pipelined SMB
// WRITEs): once one is refused, the later ones must not land beyond it and leave zeros where
// its bytes belonged. They fail with the same error, and so does the sync that would call the
// file complete, until the handle is closed; reads go on, and another handle is not touched. A
// write the bridge held back is refused when it is sent: the sync that sent it says so.
TEST_F(JournalFilesystemTest, AFailedWriteFailsTheHandlesLaterWritesAndSyncsUntilItIsClosed) {
  const Bytes chunk(64, 7);
  struct Case {
    const char* name;
    std::optional<Json> refusal;  // the host's reply to the held writes; none: a local refusal
    int error;
  };
  const Case cases[] = {
      {"journal full", Json{{"status", 507}}, ENOSPC},
      {"host fault", Json{{"status", 500}}, EIO},
      {"negative offset", std::nullopt, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.reply(Json{{"entry", entry("/a", "file", 0)}});
    auto file = files_.openFile("/a");
    auto& writable = dynamic_cast<served::WritableFile&>(*file);
    writable.writeAt(chunk, 0);
    if (c.refusal) {
      writable.writeAt(chunk, 64);
      host_.reply(*c.refusal);
    } else {
      EXPECT_EQ(errorOf([&] { writable.writeAt(chunk, -1); }), c.error);
      host_.reply(Json{{"entry", entry("/a", "file", 64)}});
    }
    EXPECT_EQ(errorOf([&] { writable.sync(); }), c.error);
    const std::size_t sent = host_.requests().size();
    EXPECT_EQ(errorOf([&] { writable.writeAt(chunk, 128); }), c.error);
    EXPECT_EQ(errorOf([&] { writable.sync(); }), c.error);
    EXPECT_EQ(host_.requests().size(), sent) << "a refused handle still sent a request";
    host_.reply(Json{{"bytes", "YWJjZA=="}});
    std::uint8_t buffer[4];
    EXPECT_EQ(file->readAt(buffer, 0), 4u);

    host_.reply(Json{{"entry", entry("/a", "file", 64)}});
    auto other = files_.openFile("/a");
    host_.reply(Json{{"entry", entry("/a", "file", 192)}});
    EXPECT_EQ(errorOf([&] { dynamic_cast<served::WritableFile&>(*other).writeAt(chunk, 128); }), 0);
    EXPECT_EQ(errorOf([&] { other->close(); }), 0);
    file->close();
    EXPECT_EQ(errorOf([&] { writable.writeAt(chunk, 128); }), EBADF);
  }
}

// A handle's writes are held and sent as one request when each begins where the one before
// ended, up to 1 MiB; a sync, the close, a write elsewhere, another handle's write or any other
// request sends what is held first, so the host never answers without them.
TEST_F(JournalFilesystemTest, AdjacentWritesOfAHandleGoAsOneRequest) {
  constexpr std::int64_t kPiece = 4096;
  constexpr std::int64_t kMaximum = kessa::MountChannel::kMaximumIO;
  struct Step {
    int handle;           // 0 or 1: which handle writes; -1: a stat of another file
    std::int64_t offset;  // of the write
    std::int64_t pieces;  // of 4 KiB, written one after another from `offset`
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool close;  // close both handles at the end (else sync handle 0 and close both)
    // The requests sent, each "operation offset length-of-bytes", then " sync" for a write that
    // asks for one (a stat: "stat").
    std::vector<std::string> sent;
  };
  const std::string piece = std::to_string(kPiece);
  const Case cases[] = {
      // The held bytes carry the sync: one exchange.
      {"adjacent writes, then a sync",
       {{0, 0, 3}},
       false,
       {"write 0 " + std::to_string(3 * kPiece) + " sync"}},
      {"a sync with nothing held", {{-1, 0, 0}}, false, {"stat", "sync"}},
      {"adjacent writes, then the close",
       {{0, 0, 3}},
       true,
       {"write 0 " + std::to_string(3 * kPiece)}},
      {"a write elsewhere",
       {{0, 0, 1}, {0, 2 * kPiece, 1}},
       true,
       {"write 0 " + piece, "write " + std::to_string(2 * kPiece) + " " + piece}},
      {"another handle's write",
       {{0, 0, 1}, {1, kPiece, 1}},
       true,
       {"write 0 " + piece, "write " + piece + " " + piece}},
      {"another request",
       {{0, 0, 1}, {-1, 0, 0}, {0, kPiece, 1}},
       true,
       {"write 0 " + piece, "stat", "write " + piece + " " + piece}},
      {"a full request",
       {{0, 0, kMaximum / kPiece + 1}},
       true,
       {"write 0 " + std::to_string(kMaximum), "write " + std::to_string(kMaximum) + " " + piece}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.reply(Json{{"entry", entry("/a", "file", 0)}});
    host_.reply(Json{{"entry", entry("/a", "file", 0)}});
    std::unique_ptr<served::File> handles[] = {files_.openFile("/a"), files_.openFile("/a")};
    const std::size_t before = host_.requests().size();
    Bytes expected;
    for (const Step& step : c.steps) {
      if (step.handle < 0) {
        host_.reply(Json{{"entry", entry("/b")}});
        files_.stat("/b");
        continue;
      }
      for (std::int64_t index = 0; index < step.pieces; ++index) {
        host_.reply(Json{{"entry", entry("/a", "file", 1)}});
        const Bytes bytes = kessa::testing::pattern(step.offset + index * kPiece, kPiece);
        dynamic_cast<served::WritableFile&>(*handles[step.handle])
            .writeAt(bytes, step.offset + index * kPiece);
        if (step.handle == 0 && step.offset == 0) {
          expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
      }
    }
    if (!c.close) dynamic_cast<served::WritableFile&>(*handles[0]).sync();
    for (const auto& handle : handles) handle->close();
    // The replies queued for writes that joined others were never asked for.
    host_.dropReplies();
    const std::vector<Json> requests = host_.requests();
    std::vector<std::string> sent;
    for (std::size_t index = before; index < requests.size(); ++index) {
      const Json& request = requests[index];
      const std::string operation = request["operation"].get<std::string>();
      if (operation != "write") {
        sent.push_back(operation);
        continue;
      }
      const Bytes bytes =
          kessa::decodeBase64(request["bytes"].get<std::string>()).value_or(Bytes{});
      sent.push_back(operation + " " + std::to_string(request["offset"].get<std::int64_t>()) + " " +
                     std::to_string(bytes.size()) + (request.value("sync", false) ? " sync" : ""));
      if (index == before && request["offset"] == 0) {
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()))
            << "the joined bytes are not the pieces in order";
      }
    }
    EXPECT_EQ(sent, c.sent);
  }
}

// A complete write goes to the host from the bridge's own thread: the writer's next mebibyte is
// taken while the host has not answered the one before, and a sync waits for both. Whether the
// bridge's thread or the sync sends the second one is a race: the sync goes after it or, sent by
// the sync, with it. A refusal of the write in flight drops the handle's write waiting behind
// it, which is never sent.
TEST_F(JournalFilesystemTest, ACompleteWriteIsSentWhileTheWriterGoesOn) {
  constexpr std::int64_t kMaximum = kessa::MountChannel::kMaximumIO;
  const std::string full = std::to_string(kMaximum);
  const std::string second = "write " + full + " " + full;
  struct Case {
    const char* name;
    Json answer;                                 // the host's reply to the first write
    int error;                                   // of the sync
    std::vector<std::vector<std::string>> sent;  // each an order the requests may take
  };
  const Case cases[] = {
      {"journaled",
       Json{{"entry", entry("/a", "file", kMaximum)}},
       0,
       {{"write 0 " + full, second, "sync"}, {"write 0 " + full, second + " sync"}}},
      {"journal full", Json{{"status", 507}}, ENOSPC, {{"write 0 " + full}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.reply(Json{{"entry", entry("/a", "file", 0)}});
    auto file = files_.openFile("/a");
    auto& writable = dynamic_cast<served::WritableFile&>(*file);
    const std::size_t before = host_.requests().size();
    host_.holdReplies();
    host_.reply(c.answer);
    host_.reply(Json{{"entry", entry("/a", "file", 2 * kMaximum)}});
    host_.reply(Json::object());
    writable.writeAt(kessa::testing::pattern(0, kMaximum), 0);
    host_.waitForRequests(before + 1);
    writable.writeAt(kessa::testing::pattern(kMaximum, kMaximum), kMaximum);
    EXPECT_EQ(host_.requests().size(), before + 1) << "the second write waited for the first";
    host_.releaseReplies();
    EXPECT_EQ(errorOf([&] { writable.sync(); }), c.error);
    std::vector<std::string> sent;
    const std::vector<Json> requests = host_.requests();
    for (std::size_t index = before; index < requests.size(); ++index) {
      const Json& request = requests[index];
      std::string line = request["operation"].get<std::string>();
      if (line == "write") {
        const Bytes bytes =
            kessa::decodeBase64(request["bytes"].get<std::string>()).value_or(Bytes{});
        const std::int64_t offset = request["offset"].get<std::int64_t>();
        EXPECT_EQ(bytes, kessa::testing::pattern(offset, kMaximum)) << "at " << offset;
        line += " " + std::to_string(offset) + " " + std::to_string(bytes.size()) +
                (request.value("sync", false) ? " sync" : "");
      }
      sent.push_back(line);
    }
    std::string shown;
    for (const std::string& line : sent) shown += line + "; ";
    EXPECT_NE(std::find(c.sent.begin(), c.sent.end(), sent), c.sent.end()) << shown;
    host_.dropReplies();
    file->close();
  }
}

// A held write that nothing follows goes to the host by itself once the handle has been idle.
TEST(JournalBridgeTest, AHeldWriteGoesOnceTheHandleIsIdle) {
  ScriptedHost host(std::chrono::milliseconds(1));
  JournalFilesystem files(host.bridge());
  host.reply(Json{{"entry", entry("/a", "file", 0)}});
  auto file = files.openFile("/a");
  const std::size_t before = host.requests().size();
  host.reply(Json{{"entry", entry("/a", "file", 2)}});
  dynamic_cast<served::WritableFile&>(*file).writeAt(Bytes{1, 2}, 0);
  host.waitForRequests(before + 1);
  EXPECT_EQ(host.requests().back()["operation"], "write");
  EXPECT_EQ(errorOf([&] { file->close(); }), 0);
  EXPECT_EQ(host.requests().size(), before + 1) << "the close sent the write again";
}

TEST_F(JournalFilesystemTest, ACreatedFileIsOpenedFromTheEntryOfItsOneRequest) {
  const Json made{{"entry", entry("/a", "file", 0)}};
  const ScriptedCase cases[] = {
      {"file", "/a", {made}, {"replace /a"}, 0},
      {"missing folder", "/d/a", {Json{{"status", 404}}}, {"replace /d/a"}, ENOENT},
      {"full journal", "/a", {Json{{"status", 507}}}, {"replace /a"}, ENOSPC},
      {"reply without its entry", "/a", {Json::object()}, {"replace /a"}, EIO},
      {"entry without an inode", "/a", {Json{{"entry", {{"path", "/a"}}}}}, {"replace /a"}, EIO},
      {"stream",
       "/a:Meta",
       {Json{{"streams", Json::array()}}, Json::object(),
        Json{{"streams", Json::array({Json{{"name", "Meta"}, {"size", 0}}})}},
        Json{{"entry", entry("/a", "directory", 0)}}},
       {"streams /a", "streamReplace /a", "streams /a", "streamStat /a"},
       0},
  };
  for (const ScriptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = host_.requests().size();
    for (const Json& reply : c.replies) host_.reply(reply);
    std::optional<served::FileCreator::Created> created;
    EXPECT_EQ(errorOf([&] { created = files_.createFile(c.path); }), c.error);
    EXPECT_EQ(host_.sentSince(before), c.sent);
    if (c.error != 0) continue;
    EXPECT_FALSE(created->stat.isDirectory()) << "a stream is always a file";
    EXPECT_EQ(created->stat.size, 0u);
    // The file writes by the inode the reply named.
    host_.reply(Json{{"entry", entry("/a", "file", 2)}});
    dynamic_cast<served::WritableFile&>(*created->file).writeAt(Bytes{1, 2}, 0);
    EXPECT_EQ(created->file->size(), 2) << "its size follows the write";
    const std::vector<Json> requests = host_.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2]["operation"],
              c.path.find(':') == std::string::npos ? "write" : "streamWrite");
    EXPECT_EQ(requests[requests.size() - 2]["inode"], "i/a");
  }
}

TEST_F(JournalFilesystemTest, TheStoredCaseComesWithTheEntrysAttributes) {
  host_.reply(Json{{"entry", entry("/Docs/Report.txt", "file", 5000)}});
  const auto stored = files_.storedCase("/docs/report.TXT");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->path, "/Docs/Report.txt");
  EXPECT_EQ(stored->stat.size, 5000u);
  EXPECT_EQ(stored->stat.mode, 0100644);
  EXPECT_EQ(host_.requests().back()["operation"], "resolve");
  // The file opens from the reply, without a request of its own, and writes by its inode.
  ASSERT_TRUE(stored->open);
  const std::size_t before = host_.requests().size();
  const std::unique_ptr<served::File> file = stored->open();
  EXPECT_EQ(host_.requests().size(), before);
  host_.reply(Json{{"entry", entry("/Docs/Report.txt", "file", 5000)}});
  dynamic_cast<served::WritableFile&>(*file).writeAt(Bytes{1}, 0);
  dynamic_cast<served::WritableFile&>(*file).sync();
  // The sync went with the held write.
  const Json synced = host_.requests().back();
  EXPECT_EQ(synced["operation"], "write");
  EXPECT_EQ(synced["inode"], "i/Docs/Report.txt");
  EXPECT_EQ(synced["sync"], true);
  // A folder is never opened as a file.
  host_.reply(Json{{"entry", entry("/Docs", "directory", 0)}});
  EXPECT_FALSE(files_.storedCase("/docs")->open);
  host_.reply(Json{{"status", 404}});
  EXPECT_EQ(files_.storedCase("/none"), std::nullopt);
  host_.reply(Json{{"status", 500}});
  EXPECT_EQ(errorOf([&] { files_.storedCase("/a"); }), EIO);
}

// Each input/output error the helper returns is logged with its cause the first time that
// operation fails for that cause: an unexpected status, a reply lacking its entry, a broken
// channel.
TEST_F(JournalFilesystemTest, EveryInputOutputErrorIsLoggedWithItsCauseOnce) {
  const auto failing = [&](const Json& reply, const std::string& path) {
    host_.reply(reply);
    return errorOf([&] { files_.stat(path); });
  };
  EXPECT_EQ(failing(Json{{"status", 503}}, "/Documents/report.pdf"), EIO);
  EXPECT_EQ(failing(Json{{"status", 503}}, "/Documents/other.pdf"), EIO);
  EXPECT_EQ(failing(Json{{"status", 500}}, "/a"), EIO);
  EXPECT_EQ(failing(Json::object(), "/b"), EIO);
  EXPECT_EQ(failing(Json{{"status", 404}}, "/c"), ENOENT);
  host_.replyRaw(ScriptedHost::frame(""));
  EXPECT_EQ(errorOf([&] { files_.listDir("/"); }), EIO);
  EXPECT_EQ(errorOf([&] { files_.listDir("/d"); }), EIO);
  EXPECT_EQ(errorOf([&] { files_.stat("/e"); }), EIO);
  const std::string eio = "Native mount transport: input/output error in ";
  EXPECT_EQ(host_.logged(),
            (std::vector<std::string>{
                eio + "stat of /Documents/report.pdf: the journal host answered status 503",
                eio + "stat of /a: the journal host answered status 500",
                eio + "stat of /b: " + JournalFilesystem::kNoEntry,
                eio + "list of /: the channel to the journal host broke (no reply could be read)",
                eio + "list of /d: the channel to the journal host broke earlier",
                eio + "stat of /e: the channel to the journal host broke earlier",
            }));
}

TEST_F(JournalFilesystemTest, AnEmptyReplyFrameBreaksTheBridgeForGood) {
  host_.replyRaw(Bytes{0, 0, 0, 0});
  EXPECT_EQ(errorOf([&] { files_.stat("/a"); }), EIO);
  const std::size_t sent = host_.requests().size();
  EXPECT_EQ(errorOf([&] { files_.stat("/a"); }), EIO);
  EXPECT_EQ(host_.requests().size(), sent) << "a broken bridge wrote again";
}

}  // namespace
}  // namespace nativemount
