// The mount helper program over the real journal host and the service double: the drive served
// to smbclient with the service's bytes, a put reaching the service, a remote change completing a
// waiting CHANGE_NOTIFY, and a stop that keeps every saved change in the journal.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "native-smb/smb/Watcher.h"
#include "platform/Bytes.h"
#include "tests/native-smb/mount/HelperRuns.h"
#include "tests/native-smb/mount/ServedDriveFixture.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/native-smb/smb/NotifyRecords.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/RefusedPort.h"

namespace nativemount {
namespace {

using kessa::testing::FaultPlan;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string patternText(std::size_t size, std::uint64_t seed) {
  return kessa::textOf(kessa::testing::pattern(0, size, seed));
}

class MountHelperHostTest : public testing::ServedDriveFixture {
 protected:
  void SetUp() override {
    if (!testing::smbclientInstalled()) GTEST_SKIP() << "no smbclient";
    ServedDriveFixture::SetUp();
  }
};

TEST_F(MountHelperHostTest, ServesTheServiceBytesAndUploadsWhatSmbclientPuts) {
  const std::string remote = patternText(300000, 7);
  model().addFile(drive_, "/hello.bin", kessa::bytesOf(remote));
  const std::string local = patternText(200000, 11);
  kessa::testing::writeFile(harness_.folder() / "upload.bin", local);

  auto helper = serving();
  ASSERT_NE(port_, 0);
  EXPECT_TRUE(testing::alive(hostPid_));
  const auto got = harness_.folder() / "got.bin";
  const auto result =
      testing::smbclient(port_, "ls; get hello.bin " + got.string() + "; put " +
                                    (harness_.folder() / "upload.bin").string() + " sent.bin");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("hello.bin"), std::string::npos) << result.output;
  EXPECT_EQ(readFile(got), remote);

  // The saved change reaches the service as content PUTs carrying the bytes that were put.
  ASSERT_TRUE(kessa::testing::eventually([&] { return remoteContent("/sent.bin") == local; }))
      << "the put never reached the service";
  std::size_t uploaded = 0;
  for (const auto& request : harness_.service().log().all()) {
    if (request.method == "PUT") uploaded += request.body.size();
  }
  EXPECT_EQ(uploaded, local.size());

  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(), 0) << helper->errorText();
  EXPECT_EQ(helper->errorText(), "");  // the host printed no stop line either: it ended with 0
  EXPECT_EQ(helper->restOfOutput(), "");
  EXPECT_FALSE(testing::alive(hostPid_));
}

TEST_F(MountHelperHostTest, ASigtermKeepsThePendingChangesInTheJournal) {
  // The service refuses every upload for now: the put stays a saved change.
  for (const std::string& route :
       {FaultPlan::procedure("create"), std::string(FaultPlan::kContentWrite)}) {
    harness_.service().inject(
        route,
        kessa::testing::Fault::error(503, "Busy.").repeated(kessa::testing::Fault::kEveryTime));
  }
  const std::string local = patternText(70000, 3);
  kessa::testing::writeFile(harness_.folder() / "upload.bin", local);
  {
    auto helper = serving("\r\n");  // the credential ending in CRLF is accepted too
    ASSERT_NE(port_, 0);
    const auto put = testing::smbclient(
        port_, "put " + (harness_.folder() / "upload.bin").string() + " kept.bin");
    ASSERT_EQ(put.status, 0) << put.output;
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->wait(), 0) << helper->errorText();
    EXPECT_EQ(helper->errorText(), "");
    EXPECT_FALSE(testing::alive(hostPid_));
  }
  EXPECT_EQ(remoteContent("/kept.bin"), "");
  {
    kessa::testing::RawDatabase database(journal());
    EXPECT_NE(database.text("SELECT count(*) FROM mutations WHERE state!='committed'"), "0");
  }

  // A new helper serves the kept bytes from the journal.
  auto helper = serving();
  ASSERT_NE(port_, 0);
  const auto got = harness_.folder() / "got.bin";
  const auto result = testing::smbclient(port_, "get kept.bin " + got.string());
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(readFile(got), local);
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(), 0) << helper->errorText();
}

TEST_F(MountHelperHostTest, ARemoteChangeCompletesANotifyWaitingOnTheRoot) {
  auto helper = serving();
  ASSERT_NE(port_, 0);
  smb::testing::FileClient client(port_, 0x0302, testing::kCredential);
  const std::uint32_t tree = client.treeConnect("kessa").second;
  const smb::FileId rootId =
      client.create(tree, "", smb::testing::kOpen, smb::testing::kDirectoryFile).id;
  const auto notify = [&] { return testing::changeNotify(client, tree, rootId); };
  const std::uint32_t pending = smb::testing::statusOf(smb::NtStatus::kPending);
  const std::uint32_t enumDir = smb::testing::statusOf(smb::NtStatus::kNotifyEnumDir);

  // The change feed's first batch counts as a change; once it has asked again, a new request
  // waits for the next one.
  ASSERT_TRUE(kessa::testing::eventually([&] {
    return harness_.service().log().calls("watch_events").size() >= 2;
  })) << "the change feed never polled twice";
  ASSERT_EQ(notify(), pending);
  if (const auto early = client.raw().receive(1)) {
    ASSERT_EQ(smb::testing::statusOfReply(*early), enumDir);
    ASSERT_EQ(notify(), pending);
  }

  model().addFile(drive_, "/remote.txt", kessa::bytesOf("from elsewhere"));
  const std::optional<kessa::Bytes> completion = client.raw().receive(20);
  ASSERT_TRUE(completion) << "the waiting CHANGE_NOTIFY never completed";
  EXPECT_EQ(smb::testing::statusOfReply(*completion), enumDir);

  const auto listed = testing::smbclient(port_, "ls");
  EXPECT_NE(listed.output.find("remote.txt"), std::string::npos) << listed.output;
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(), 0) << helper->errorText();
}

// After this drive uploaded 100 files of its own, a watch on the root is told which file
// another connection created (its record, not "list again"): the service's echo of the uploads
// does not reach the helper as a remote change. A change made at the service still completes a
// watch with "list again".
TEST_F(MountHelperHostTest, AWatchAfterOwnUploadsGetsTheRecordOfAnotherConnectionsFile) {
  const auto source = harness_.folder() / "small.txt";
  kessa::testing::writeFile(source, "mine");
  auto helper = serving();
  ASSERT_NE(port_, 0);
  std::string commands;
  for (int i = 0; i < 100; ++i) {
    commands += "put " + source.string() + " own-" + std::to_string(i) + ".txt; ";
  }
  const auto put = testing::smbclient(port_, commands);
  ASSERT_EQ(put.status, 0) << put.output;
  // Every upload committed, and the feed has decided on each batch: its checkpoint holds the
  // service's cursor.
  const auto serviceCursor = [&] {
    return model()
        .call("watch_events", {{"drive", drive_}, {"wait_ms", 0}}, harness_.service().token(), {})
        .at("cursor")
        .get<std::int64_t>();
  };
  const auto savedCursor = [&]() -> std::int64_t {
    try {
      return kessa::json::parse(readFile(folder_ / "change-cursor.json"))
          .at("cursor")
          .get<std::int64_t>();
    } catch (const std::exception&) {
      return -1;
    }
  };
  ASSERT_TRUE(kessa::testing::eventually([&] {
    kessa::testing::RawDatabase database(journal());
    return database.text("SELECT count(*) FROM mutations WHERE state!='committed'") == "0" &&
           savedCursor() == serviceCursor();
  })) << "the uploads never all committed, or the feed never caught up";
  ASSERT_EQ(model().entry(drive_, "/own-99.txt").at("size"), 4);

  smb::testing::FileClient watcher(port_, 0x0302, testing::kCredential);
  const std::uint32_t tree = watcher.treeConnect("kessa").second;
  const smb::FileId rootId =
      watcher.create(tree, "", smb::testing::kOpen, smb::testing::kDirectoryFile).id;
  const std::uint32_t pending = smb::testing::statusOf(smb::NtStatus::kPending);
  ASSERT_EQ(testing::changeNotify(watcher, tree, rootId), pending);

  smb::testing::FileClient other(port_, 0x0302, testing::kCredential);
  const std::uint32_t otherTree = other.treeConnect("kessa").second;
  const smb::testing::Created created =
      other.create(otherTree, "theirs.txt", smb::testing::kCreate);
  ASSERT_EQ(created.status, 0u);
  other.close(created.id);
  const std::optional<kessa::Bytes> completion = watcher.raw().receive(20);
  ASSERT_TRUE(completion) << "the waiting CHANGE_NOTIFY never completed";
  EXPECT_EQ(smb::testing::statusOfReply(*completion), 0u) << "not the file's record";
  EXPECT_EQ(smb::testing::recordsOfReply(*completion),
            (std::vector<smb::testing::Record>{{smb::kActionAdded, "theirs.txt"}}));

  ASSERT_EQ(testing::changeNotify(watcher, tree, rootId), pending);
  model().addFile(drive_, "/remote.txt", kessa::bytesOf("from elsewhere"));
  const std::optional<kessa::Bytes> remote = watcher.raw().receive(20);
  ASSERT_TRUE(remote) << "a change at the service never completed the watch";
  EXPECT_EQ(smb::testing::statusOfReply(*remote),
            smb::testing::statusOf(smb::NtStatus::kNotifyEnumDir));
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(), 0) << helper->errorText();
}

// A last-write time set through SET_INFO comes back from QUERY_INFO as it was sent, through the
// helper's file times, the host's seconds and the journal: also the times a nanosecond clock
// cannot hold (past 2262). Past 9999 the wire refuses, as the journal could not keep it.
TEST_F(MountHelperHostTest, LastWriteTimesComeBackAsSetFrom1601To9999) {
  auto helper = serving();
  ASSERT_NE(port_, 0);
  smb::testing::FileClient client(port_, 0x0302, testing::kCredential);
  const std::uint32_t tree = client.treeConnect("kessa").second;
  const smb::FileId file = client.create(tree, "times.txt", smb::testing::kCreate, 0).id;
  constexpr std::uint8_t kBasic = 4;
  const auto setTime = [&](std::uint64_t filetime) {
    kessa::Bytes buffer(40, 0);
    smb::storeLittle(buffer, 16, filetime);
    return client.setInfo(file, kBasic, buffer);
  };
  const auto lastWrite = [&] {
    const auto [status, info] = client.queryInfo(file, 1, kBasic);
    EXPECT_EQ(status, 0u);
    return info.size() >= 24 ? smb::loadLittle<std::uint64_t>(info, 16) : 0;
  };
  const struct {
    const char* when;
    std::uint64_t filetime;
  } times[] = {
      {"1601-01-01 00:00:01", 10000000},
      {"1970-01-01", 116444736000000000},
      {"2106-02-07, unsigned 32-bit seconds end", 159394408940000000},
      {"2262-01-01, a nanosecond clock ends", 208591200000000000},
      {"2286-11-20, time_t 10000000000", 216444736000000000},
      {"2446-05-10, time_t 15032385535", 266768591350000000},
      {"9999-12-31 23:59:59", 2650467743990000000},
  };
  for (const auto& t : times) {
    SCOPED_TRACE(t.when);
    EXPECT_EQ(setTime(t.filetime), 0u);
    EXPECT_EQ(lastWrite(), t.filetime);
    // 0 leaves the time as it is.
    EXPECT_EQ(setTime(0), 0u);
    EXPECT_EQ(lastWrite(), t.filetime);
  }
  EXPECT_EQ(setTime(0x7FFFFFFFFFFFFFFF),
            smb::testing::statusOf(smb::NtStatus::kInvalidParameter));  // 30828
  EXPECT_EQ(lastWrite(), times[std::size(times) - 1].filetime);
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(), 0) << helper->errorText();
}

TEST_F(MountHelperHostTest, EachStartFailureIsOneLineAndExitStatusOne) {
  struct Case {
    const char* name;
    std::string input;
    std::string host;
    std::string errors;
  };
  const std::string stopped = "Native mount transport stopped: ";
  const Case cases[] = {
      {"upper-case digit", std::string(63, 'a') + "A\n", KESSA_JOURNAL_HOST,
       stopped + "invalid ephemeral mount credential\n"},
      {"300-character line", std::string(300, 'a') + "\n", KESSA_JOURNAL_HOST,
       stopped + "invalid ephemeral mount credential\n"},
      {"host that exits at once", testing::kCredential + "\n", "/bin/true",
       stopped + "journal host exited with status 0; pending changes are preserved\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto helper = start(c.input, c.host);
    EXPECT_EQ(helper->wait(), 1);
    EXPECT_EQ(helper->errorText(), c.errors);
    EXPECT_EQ(helper->restOfOutput(), "");  // no ready line: no listener was opened
  }

  // The real host refusing its start prints its own stop line naming the reason, and the
  // helper's own last line repeats it: what is wrong and what to do are the last thing the app
  // reads. No line quotes the token.
  const std::string again = " Mount the drive again from Varnex Kessa to write it anew.";
  const kessa::Json good{{"endpoint", harness_.service().url()},
                         {"token", harness_.service().token()},
                         {"drive", drive_}};
  const auto with = [&](const char* key, const kessa::Json& value) {
    kessa::Json changed = good;
    changed[key] = value;
    return changed.dump();
  };
  kessa::Json noToken = good;
  noToken.erase("token");
  const struct {
    const char* name;
    std::string configuration;
    mode_t mode;
    std::string reason;
  } refusals[] = {
      {"an empty object", "{}", 0600,
       "(status 400): mount.json is invalid: missing key \"endpoint\"." + again},
      {"an array", "[]", 0600, "(status 400): mount.json is not a JSON object." + again},
      {"garbage", "{\"token\": ", 0600, "(status 400): mount.json is not JSON." + again},
      {"no token", noToken.dump(), 0600,
       "(status 400): mount.json is invalid: missing key \"token\"." + again},
      {"an empty token", with("token", ""), 0600,
       "(status 400): mount.json has an empty \"token\". Sign in to Varnex Kessa again, then "
       "mount the drive."},
      {"a drive that is no text", with("drive", 7), 0600,
       "(status 400): mount.json is invalid: key \"drive\": expected a string." + again},
      {"another drive", with("drive", std::string(32, 'a')), 0600,
       "(status 400): mount.json is for another drive than " + drive_ + "." + again},
      {"a drive of ../x", with("drive", "../x"), 0600,
       "(status 400): mount.json is for another drive than " + drive_ + "." + again},
      {"an ftp:// endpoint", with("endpoint", "ftp://127.0.0.1/"), 0600,
       "(status 400): mount.json's \"endpoint\" is not a service address: it must begin with "
       "https:// (http:// only for this computer)." +
           again},
      {"a cache folder of ../x", with("cacheSupportDirectory", "../x"), 0600,
       "(status 400): mount.json's \"cacheSupportDirectory\" must be an absolute path." + again},
      {"readable by others", good.dump(), 0644,
       "(status 403): mount.json must be readable only by its owner (mode 0600)."},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    kessa::testing::writeFile(folder_ / "mount.json", c.configuration, c.mode);
    auto helper = start(testing::kCredential + "\n");
    EXPECT_EQ(helper->wait(), 1);
    const std::string host = "Journal host stopped " + c.reason + " Pending changes are preserved.";
    EXPECT_EQ(helper->errorText(), host + "\n" + stopped + host + "\n");
    EXPECT_EQ(helper->errorText().find(harness_.service().token()), std::string::npos);
  }
}

// A drive first mounted while its service cannot be reached: the helper's last line names the
// address that did not answer.
TEST_F(MountHelperHostTest, AServiceThatDoesNotAnswerIsNamedOnTheLastLine) {
  const kessa::testing::RefusedPort refused;
  const std::string endpoint = refused.endpoint();
  kessa::testing::writeFile(
      folder_ / "mount.json",
      kessa::Json{{"endpoint", endpoint}, {"token", harness_.service().token()}, {"drive", drive_}}
          .dump());
  auto helper = start(testing::kCredential + "\n");
  EXPECT_EQ(helper->wait(), 1);
  const std::string errors = helper->errorText();
  const std::string last = errors.substr(errors.rfind('\n', errors.size() - 2) + 1);
  const std::string begins =
      "Native mount transport stopped: Journal host stopped (status 503): "
      "The service at " +
      endpoint + " did not answer (";
  EXPECT_EQ(last.rfind(begins, 0), 0u) << errors;
  EXPECT_TRUE(
      last.ends_with("). Check that it runs and that this computer is online, then mount "
                     "the drive again. Pending changes are preserved.\n"))
      << errors;
}

}  // namespace
}  // namespace nativemount

namespace nativemount {
namespace {

TEST_F(MountHelperHostTest, PutsCommitToTheJournalWhileTheServiceAnswersNothing) {
  auto helper = serving();
  ASSERT_NE(port_, 0);
  const auto listed = testing::smbclient(port_, "ls");
  ASSERT_EQ(listed.status, 0) << listed.output;

  // A remote change makes the root's listing due again, as time would; a waiting CHANGE_NOTIFY
  // completes once the drive has taken it.
  smb::testing::FileClient client(port_, 0x0302, testing::kCredential);
  const std::uint32_t tree = client.treeConnect("kessa").second;
  const smb::FileId rootId =
      client.create(tree, "", smb::testing::kOpen, smb::testing::kDirectoryFile).id;
  const std::uint32_t pending = smb::testing::statusOf(smb::NtStatus::kPending);
  const std::uint32_t enumDir = smb::testing::statusOf(smb::NtStatus::kNotifyEnumDir);
  ASSERT_TRUE(kessa::testing::eventually([&] {
    return harness_.service().log().calls("watch_events").size() >= 2;
  })) << "the change feed never polled twice";
  ASSERT_EQ(testing::changeNotify(client, tree, rootId), pending);
  if (const auto early = client.raw().receive(1)) {
    ASSERT_EQ(smb::testing::statusOfReply(*early), enumDir);
    ASSERT_EQ(testing::changeNotify(client, tree, rootId), pending);
  }
  model().addFile(drive_, "/remote.txt", kessa::bytesOf("from elsewhere"));
  const std::optional<kessa::Bytes> completion = client.raw().receive(20);
  ASSERT_TRUE(completion) << "the waiting CHANGE_NOTIFY never completed";
  ASSERT_EQ(smb::testing::statusOfReply(*completion), enumDir);

  // From here on the service fails the root's next listing, as a timed out request fails, then
  // takes every request and answers none, as a stopped process would.
  harness_.service().inject(FaultPlan::procedure("directory_snapshot"),
                            kessa::testing::Fault::error(503, "Busy."));
  const auto stalled = std::make_shared<kessa::testing::FaultGate>();
  std::vector<std::string> routes = {std::string(FaultPlan::kContentRead),
                                     std::string(FaultPlan::kContentWrite)};
  for (const char* action : {"drives", "list", "stat", "directory_snapshot", "watch_events",
                             "account", "capabilities", "versions", "create", "clone_file",
                             "truncate", "rename", "delete", "metadata", "restore"}) {
    routes.push_back(FaultPlan::procedure(action));
  }
  for (const auto& route : routes) {
    harness_.service().inject(
        route, kessa::testing::Fault::heldAt(stalled).repeated(kessa::testing::Fault::kEveryTime));
  }

  // Each put is answered from the journal; a wait on the service would never end.
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "stalled-" + std::to_string(i) + ".bin";
    const auto created = client.create(tree, name, smb::testing::kCreate);
    ASSERT_EQ(created.status, 0u) << name;
    ASSERT_EQ(client.write(created.id, kessa::bytesOf(patternText(4096, i))), 0u) << name;
    ASSERT_EQ(client.close(created.id), 0u) << name;
  }
  // Every put is in the journal, none at the service, which still holds what it was asked.
  {
    kessa::testing::RawDatabase database(journal());
    EXPECT_GE(std::stoi(database.text("SELECT count(*) FROM mutations WHERE state!='committed'")),
              kFiles);
  }
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(remoteContent("/stalled-" + std::to_string(i) + ".bin"), "");
  }
  const auto got = harness_.folder() / "got.bin";
  const auto read = testing::smbclient(port_, "get stalled-7.bin " + got.string());
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(readFile(got), patternText(4096, 7));
  stalled->open();
  ASSERT_TRUE(kessa::testing::eventually([&] {
    return remoteContent("/stalled-" + std::to_string(kFiles - 1) + ".bin") ==
           patternText(4096, kFiles - 1);
  })) << "the puts never reached the service once it answered again";
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(), 0) << helper->errorText();
}

}  // namespace
}  // namespace nativemount
