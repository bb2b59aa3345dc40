// Sustained writes through the real mount helper and journal host over the service double: a
// writer that never pauses is never refused for receipts already uploaded, a write that outruns
// the uploads waits for room, and the quotas of pending work still refuse (ENOSPC, which
// smbclient shows as NT_STATUS_DISK_FULL) when the uploads cannot make room. The host is the
// test build with quotas far below a mounted drive's (kEntries rows, kQuota payload bytes), so
// that many times the quota passes through SMB in a minute: the rules are the same at any size.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "tests/native-smb/mount/HelperRuns.h"
#include "tests/native-smb/mount/ServedDriveFixture.h"
#include "tests/service/FaultGate.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RawDatabase.h"

namespace nativemount {
namespace {

using kessa::testing::Fault;
using kessa::testing::FaultPlan;

constexpr std::int64_t kEntries = 50;
constexpr std::int64_t kQuota = 8 << 20;
// Each write through the mount carries at most this much.
constexpr std::int64_t kLargestWrite = 1 << 20;
// The bytes of a row's payload, kept in the row or, for a large write, staged beside it (the
// length is then in the reference the row holds).
constexpr const char* kPayloadLength =
    "CASE WHEN typeof(payload)='text' THEN CAST(substr(payload,45,20) AS INTEGER) ELSE "
    "length(payload) END";

// smbclient's run of `commands` with room for long transfers.
kessa::testing::ProgramResult longSmbclient(std::uint16_t port, const std::string& commands) {
  return kessa::testing::runProgram(
      {"smbclient", "//127.0.0.1/kessa", "-p", std::to_string(port), "-U",
       "kessa%" + testing::kCredential, "-m", "SMB3", "-t", "120", "-c", commands},
      600);
}

// The end of a program's output, where smbclient names the status a run stopped at.
std::string tail(const std::string& output) {
  return output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
}

// The largest values one query over the journal's queue took while it ran, read on a thread of
// its own from a connection of its own. Reads the journal's file while the host writes it;
// a read that finds it busy is skipped.
class QueueWatch {
 public:
  explicit QueueWatch(std::filesystem::path journal)
      : journal_(std::move(journal)), reading_([this](std::stop_token stop) { watch(stop); }) {}

  std::int64_t mostRows() const { return rows_; }
  std::int64_t mostPendingBytes() const { return bytes_; }

 private:
  void watch(std::stop_token stop) {
    while (!stop.stop_requested()) {
      try {
        if (std::filesystem::exists(journal_)) {
          kessa::testing::RawDatabase database(journal_);
          rows_ = std::max<std::int64_t>(
              rows_, std::stoll(database.text("SELECT count(*) FROM mutations")));
          bytes_ = std::max<std::int64_t>(
              bytes_,
              std::stoll(database.text("SELECT COALESCE(SUM(" + std::string(kPayloadLength) +
                                       "),0) FROM mutations")));
        }
      } catch (const std::exception&) {
        // Busy, or not made yet: the next read counts.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const std::filesystem::path journal_;
  std::atomic<std::int64_t> rows_ = 0;
  std::atomic<std::int64_t> bytes_ = 0;
  std::jthread reading_;  // last: stopped before the counts go
};

class MountHelperJournalRoomTest : public testing::ServedDriveFixture {
 protected:
  void SetUp() override {
    if (!testing::smbclientInstalled()) GTEST_SKIP() << "no smbclient";
    ServedDriveFixture::SetUp();
  }
  void TearDown() override {
    if (helper_) {
      helper_->signal(SIGTERM);
      EXPECT_EQ(helper_->wait(), 0) << helper_->errorText();
    }
  }

  // `count` files of 1 KiB, each of its own pattern, in folders of kPerFolder in a local folder;
  // returns the folder.
  std::filesystem::path smallFiles(int count) {
    const auto folder = harness_.folder() / "small";
    for (int n = 0; n < count; ++n) {
      std::filesystem::create_directories((folder / name(n)).parent_path());
      kessa::testing::writeFile(folder / name(n),
                                kessa::textOf(kessa::testing::pattern(0, 1024, n)));
    }
    return folder;
  }
  // A few files per folder, since each new name makes the mount list its folder.
  static constexpr int kPerFolder = 20;
  static std::string name(int n) {
    return "d" + std::to_string(n / kPerFolder) + "/f" + std::to_string(n) + ".bin";
  }
  // The helper over the test build of the host, with the small quotas.
  void serveWithSmallQuotas() {
    helper_ = serving("\n", KESSA_JOURNAL_HOST_TEST_PROGRAM,
                      {"KESSA_TEST_JOURNAL_ENTRIES=" + std::to_string(kEntries),
                       "KESSA_TEST_JOURNAL_BYTES=" + std::to_string(kQuota)});
    ASSERT_NE(port_, 0);
  }
  // Puts the whole local folder `folder` into the share's root, folders and all.
  kessa::testing::ProgramResult putTree(const std::filesystem::path& folder) {
    return longSmbclient(port_, "prompt OFF; recurse ON; lcd " + folder.string() + "; mput *");
  }
  // Each folder's files (the root as ""), of 1 KiB and named <folder>f<n>, put through SMB with
  // one smbclient run per folder, in order, into a drive whose tree has room for 72 entries of
  // 2,560 bytes; each run's uploads end before the next. The runs' results by folder, in puts_.
  void putIntoATreeOf72(const std::vector<std::pair<std::string, int>>& folders) {
    const auto source = [&](const std::string& folder) {
      return harness_.folder() / "local" / (folder.empty() ? "top" : folder);
    };
    for (const auto& [folder, files] : folders) {
      std::filesystem::create_directories(source(folder));
      for (int n = 0; n < files; ++n) {
        kessa::testing::writeFile(source(folder) / (folder + "f" + std::to_string(n)),
                                  kessa::textOf(kessa::testing::pattern(0, 1024, n)));
      }
    }
    helper_ = serving("\n", KESSA_JOURNAL_HOST_TEST_PROGRAM,
                      {"KESSA_TEST_NAMESPACE_BYTES=" + std::to_string(72 * 2560)});
    ASSERT_NE(port_, 0);
    for (const auto& [folder, files] : folders) {
      const std::string into = folder.empty() ? "" : "mkdir " + folder + "; cd " + folder + "; ";
      puts_[folder] =
          longSmbclient(port_, into + "prompt OFF; lcd " + source(folder).string() + "; mput *");
      ASSERT_TRUE(kessa::testing::eventually(
          [&] { return count("SELECT count(*) FROM mutations WHERE state!='committed'") == 0; },
          300))
          << "the uploads never finished";
    }
  }
  // Of the files of `folder` (`files` of them, as putIntoATreeOf72 made them), how many its
  // smbclient run put; each of those is in the folder's listing and on the service whole.
  int putAndListed(const std::string& folder, int files) {
    const std::string& output = puts_[folder].output;
    const auto listing = longSmbclient(port_, "cd " + folder + "; ls");
    EXPECT_EQ(listing.status, 0) << tail(listing.output);
    int put = 0;
    for (int n = 0; n < files; ++n) {
      const std::string name = folder + "f" + std::to_string(n);
      if (output.find("as \\" + folder + "\\" + name + " ") == std::string::npos) continue;
      ++put;
      EXPECT_NE(listing.output.find(" " + name + " "), std::string::npos) << name;
      EXPECT_TRUE(remoteContent("/" + folder + "/" + name) ==
                  kessa::textOf(kessa::testing::pattern(0, 1024, n)))
          << name;
    }
    return put;
  }
  std::map<std::string, kessa::testing::ProgramResult> puts_;
  std::int64_t count(const std::string& sql) {
    return std::stoll(kessa::testing::RawDatabase(journal()).text(sql));
  }
  // How many requests the service saw with each idempotency key.
  std::map<std::string, int> requestsPerKey() {
    std::map<std::string, int> keys;
    for (const auto& request : harness_.service().log().all()) {
      if (const auto key = request.header("Idempotency-Key")) ++keys[*key];
    }
    return keys;
  }

  std::unique_ptr<kessa::testing::HelperProcess> helper_;
};

// Four times more files than the journal holds rows (each file is two changes or more), from one
// writer that never pauses: every change is acknowledged and uploaded once, and the rows never
// pass the quota.
TEST_F(MountHelperJournalRoomTest, FourTimesTheRowQuotaOfFilesInOneRunAreAllAcknowledged) {
  constexpr int kFiles = 4 * kEntries;
  const auto folder = smallFiles(kFiles);
  serveWithSmallQuotas();
  QueueWatch watch(journal());
  const auto put = putTree(folder);
  ASSERT_EQ(put.status, 0) << put.output.substr(0, 2000);
  EXPECT_EQ(put.output.find("NT_STATUS"), std::string::npos) << put.output.substr(0, 2000);

  ASSERT_TRUE(kessa::testing::eventually(
      [&] { return count("SELECT count(*) FROM mutations WHERE state!='committed'") == 0; }, 300))
      << "the uploads never finished";
  for (int n = 0; n < kFiles; ++n) {
    ASSERT_EQ(remoteContent("/" + name(n)), kessa::textOf(kessa::testing::pattern(0, 1024, n)))
        << name(n);
  }
  EXPECT_LE(watch.mostRows(), kEntries);
  EXPECT_GT(watch.mostRows(), 0);
  // Every change went up once: nothing was lost to a reply and sent again, nothing applied twice.
  const auto keys = requestsPerKey();
  EXPECT_GE(keys.size(), static_cast<std::size_t>(kFiles));
  for (const auto& [key, requests] : keys) ASSERT_EQ(requests, 1) << key;
}

// A folder taking more files than the drive's tree keeps, after another folder filled it:
// making room drops the other folder's uploaded files, never the files of the folder being
// written into, which would take that folder's listing with them and refuse every later name
// in it (as access denied). Once nothing else can go, a new file is refused as the disk full,
// and the folder still lists every file it took.
TEST_F(MountHelperJournalRoomTest, AFolderPastWhatTheTreeKeepsStaysListedAndRefusesAsDiskFull) {
  ASSERT_NO_FATAL_FAILURE(putIntoATreeOf72({{"old", 70}, {"one", 90}}));
  EXPECT_EQ(puts_["old"].output.find("NT_STATUS"), std::string::npos) << tail(puts_["old"].output);
  const std::string& one = puts_["one"].output;
  EXPECT_EQ(one.find("NT_STATUS_ACCESS_DENIED"), std::string::npos) << tail(one);
  EXPECT_NE(one.find("NT_STATUS_DISK_FULL"), std::string::npos) << tail(one);
  // The other folder's files made room: more went in than its leftover room held.
  EXPECT_GT(putAndListed("one", 90), 72 - 70);
}

// Files at the root beside the folder being filled past what the tree keeps: every lookup there
// passes through the root, so making room never takes the root's files (nor those of any folder
// above the one written into), which would unlist the root and refuse every later name below it
// (as access denied). Another folder's files make the room; once only the root's and the
// folder's own are left, a new file is refused as the disk full, and both still list theirs.
TEST_F(MountHelperJournalRoomTest, FilesAboveTheFolderBeingFilledStayListedWhenTheTreeIsFull) {
  // The root, its files and the two folders leave 59 entries for the last folder.
  ASSERT_NO_FATAL_FAILURE(putIntoATreeOf72({{"", 10}, {"old", 30}, {"big", 60}}));
  EXPECT_EQ(puts_[""].output.find("NT_STATUS"), std::string::npos) << tail(puts_[""].output);
  EXPECT_EQ(puts_["old"].output.find("NT_STATUS"), std::string::npos) << tail(puts_["old"].output);
  const std::string& big = puts_["big"].output;
  EXPECT_EQ(big.find("NT_STATUS_ACCESS_DENIED"), std::string::npos) << tail(big);
  EXPECT_NE(big.find("NT_STATUS_DISK_FULL"), std::string::npos) << tail(big);
  // The other folder's files made the room: more went in than the tree had left.
  EXPECT_GT(putAndListed("big", 60), 72 - 10 - 30 - 3);
  const auto atRoot = longSmbclient(port_, "ls");
  ASSERT_EQ(atRoot.status, 0) << tail(atRoot.output);
  for (int n = 0; n < 10; ++n) {
    EXPECT_NE(atRoot.output.find(" f" + std::to_string(n) + " "), std::string::npos) << n;
  }
}

// With every upload turned away, no receipt frees anything: the quota of pending changes stands
// and the change after the last one it holds is refused as the disk full, at once.
TEST_F(MountHelperJournalRoomTest, WithUploadsRefusedTheQuotaOfPendingChangesStands) {
  for (const std::string& route :
       {FaultPlan::procedure("create"), std::string(FaultPlan::kContentWrite)}) {
    harness_.service().inject(route, Fault::error(503, "Busy.").repeated(Fault::kEveryTime));
  }
  const auto folder = smallFiles(kEntries);
  serveWithSmallQuotas();
  const auto put = putTree(folder);
  EXPECT_NE(put.output.find("NT_STATUS_DISK_FULL"), std::string::npos) << tail(put.output);
  EXPECT_EQ(count("SELECT count(*) FROM mutations"), kEntries);
  EXPECT_EQ(count("SELECT count(*) FROM mutations WHERE state='pending'"), kEntries);
}

// A file three times the payload quota, written while the service takes uploads slowly: the
// write fills the quota, waits for room as the uploads free it, and completes whole. With the
// service holding every upload, the next write is refused once the quota is pending, and what
// was acknowledged before goes up when the service answers again.
TEST_F(MountHelperJournalRoomTest, AWriteWaitsForRoomAndTheByteQuotaStandsWhenNothingGoesUp) {
  const std::string large = kessa::textOf(kessa::testing::pattern(0, 3 * kQuota, 41));
  kessa::testing::writeFile(harness_.folder() / "large.bin", large);
  const std::string second = kessa::textOf(kessa::testing::pattern(0, 2 * kQuota, 43));
  kessa::testing::writeFile(harness_.folder() / "second.bin", second);
  harness_.service().inject(FaultPlan::kContentWrite,
                            Fault::delay(0.2).repeated(Fault::kEveryTime));
  serveWithSmallQuotas();
  {
    QueueWatch watch(journal());
    auto put = std::async(std::launch::async, [&] {
      return longSmbclient(port_,
                           "put " + (harness_.folder() / "large.bin").string() + " large.bin");
    });
    // The writer outruns the uploads until the quota is (nearly) full; it then goes on only
    // as receipts free room.
    EXPECT_TRUE(kessa::testing::eventually(
        [&] { return watch.mostPendingBytes() > kQuota - 2 * kLargestWrite; }, 120))
        << "the write never filled the quota";
    const auto result = put.get();
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("NT_STATUS"), std::string::npos) << result.output;
    EXPECT_LE(watch.mostPendingBytes(), kQuota);
  }
  // Polled on the journal: every read of the service's file builds all of it.
  ASSERT_TRUE(kessa::testing::eventually(
      [&] { return count("SELECT count(*) FROM mutations WHERE state!='committed'") == 0; }, 300))
      << "the uploads never finished";
  EXPECT_TRUE(remoteContent("/large.bin") == large) << "the large file did not arrive whole";

  // The service now holds every upload until the test lets it answer.
  auto gate = std::make_shared<kessa::testing::FaultGate>();
  harness_.service().inject(FaultPlan::kContentWrite,
                            Fault::heldAt(gate).repeated(Fault::kEveryTime));
  harness_.service().inject(FaultPlan::procedure("create"),
                            Fault::heldAt(gate).repeated(Fault::kEveryTime));
  const auto refused =
      longSmbclient(port_, "put " + (harness_.folder() / "second.bin").string() + " second.bin");
  EXPECT_NE(refused.output.find("NT_STATUS_DISK_FULL"), std::string::npos) << refused.output;
  const std::int64_t pending = count("SELECT COALESCE(SUM(" + std::string(kPayloadLength) +
                                     "),0) FROM mutations WHERE state!='committed'");
  EXPECT_LE(pending, kQuota);
  EXPECT_GT(pending, kQuota - 2 * kLargestWrite);

  gate->open();
  ASSERT_TRUE(kessa::testing::eventually(
      [&] { return count("SELECT count(*) FROM mutations WHERE state!='committed'") == 0; }, 300))
      << "the held uploads never finished";
  // Every byte acknowledged went up: each block of the service's file holds what was written
  // there, or nothing (zeros) where a write was refused, and together at least what the journal
  // held (writes still waiting for room when the service came back were acknowledged then, and
  // went up too).
  const std::string uploaded = remoteContent("/second.bin");
  ASSERT_LE(uploaded.size(), second.size());
  constexpr std::size_t kBlock = 65536;
  std::int64_t written = 0;
  for (std::size_t at = 0; at < uploaded.size(); at += kBlock) {
    const std::string got = uploaded.substr(at, kBlock);
    if (got == second.substr(at, got.size())) {
      written += static_cast<std::int64_t>(got.size());
    } else {
      ASSERT_EQ(got, std::string(got.size(), '\0')) << "block at " << at;
    }
  }
  EXPECT_GE(written, pending);
}

}  // namespace
}  // namespace nativemount
