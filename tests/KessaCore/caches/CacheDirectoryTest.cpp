// The per-drive cache folder: its lock across threads and processes, its generation file, the
// chain of version folders and the listing of range files.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "KessaCore/caches/CacheDirectory.h"
#include "platform/Uuid.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::ChildProcess;
using testing::errnoOf;
using testing::failureOf;
using testing::TemporaryDirectory;
namespace fs = std::filesystem;

// 64 lower-case hexadecimal digits, the one digest form that the listing test below expects to be
// accepted.
const std::string kDigest(64, 'a');

// Offset and length are texts, not integers, so that a case can pose values an std::int64_t cannot
// hold, such as "9223372036854775808".
std::string rangeName(const std::string& offset, const std::string& length,
                      const std::string& digest = kDigest) {
  return offset + "_" + length + "_" + digest + ".range";
}

// Turns "nothing was thrown" into an empty status, so a call that wrongly succeeds fails the
// comparison with the expected status instead of reading an empty optional.
std::optional<std::int64_t> statusOf(const std::optional<KessaFailure>& failure) {
  if (!failure) return std::nullopt;
  return failure->status();
}

// Both missing levels, "Mounts" and "drive", are made by locked() itself, and the value the body
// returns comes back through it. Versions differ in this: versionFolder() does not make a missing
// drive folder.
TEST(CacheDirectoryTest, LockedCreatesTheFolderAndAPrivateLockFile) {
  TemporaryDirectory root;
  const CacheDirectory drive(root / "Mounts" / "drive");
  EXPECT_EQ(drive.locked([] { return 42; }), 42);
  EXPECT_EQ(testing::modeOf(root / "Mounts"), 0700u);
  EXPECT_EQ(testing::modeOf(root / "Mounts" / "drive"), 0700u);
  EXPECT_EQ(testing::modeOf(root / "Mounts" / "drive" / "content-cache.lock"), 0600u);
  EXPECT_TRUE(fs::is_empty(root / "Mounts" / "drive" / "content-cache.lock"));
  // Nothing else is made by locking.
  EXPECT_FALSE(fs::exists(drive.contentFolder()));
}

TEST(CacheDirectoryTest, LockRefusalsNeverRunTheBody) {
  struct Case {
    const char* name;
    void (*arrange)(const fs::path& drive, const fs::path& elsewhere);
    // 0 means that the refusal is a KessaFailure, compared by expectedStatus; any other value is
    // the errno the attempt must fail with, and expectedStatus is then not looked at.
    int expectedErrno;
    std::optional<KessaFailure::Status> expectedStatus;
  };
  const Case cases[] = {
      {"link at the lock file",
       [](const fs::path& drive, const fs::path& elsewhere) {
         // The link leads to an ordinary, empty file, so the link itself is the only thing left to
         // refuse. The ContentCache link below likewise leads to a real folder.
         testing::writeFile(elsewhere / "real.lock", "");
         fs::create_symlink(elsewhere / "real.lock", drive / "content-cache.lock");
       },
       EACCES, std::nullopt},
      {"folder at the lock file",
       [](const fs::path& drive, const fs::path&) {
         fs::create_directory(drive / "content-cache.lock");
       },
       EACCES, std::nullopt},
      {"ContentCache is a file",
       [](const fs::path& drive, const fs::path&) {
         testing::writeFile(drive / "ContentCache", "");
       },
       0, KessaFailure::kRefused},
      {"ContentCache is a link to a folder",
       [](const fs::path& drive, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, drive / "ContentCache");
       },
       0, KessaFailure::kRefused},
  };
  for (const Case& c : cases) {
    TemporaryDirectory root;
    TemporaryDirectory elsewhere;
    // The drive folder has to exist before arrange() runs, since each case places its obstacle
    // inside it. Both temporary folders are new for each case, so no obstacle carries over to the
    // next.
    fs::create_directory(root / "drive");
    c.arrange(root / "drive", elsewhere.path());
    const CacheDirectory drive(root / "drive");
    bool ran = false;
    auto attempt = [&] { drive.locked([&] { ran = true; }); };
    if (c.expectedErrno != 0) {
      EXPECT_EQ(errnoOf(attempt), c.expectedErrno) << c.name;
    } else {
      EXPECT_EQ(statusOf(failureOf(attempt)), c.expectedStatus) << c.name;
    }
    EXPECT_FALSE(ran) << c.name;
  }
}

// The two obstacles are reported differently: a link gives the status kRefused, although it leads
// to a real folder, and a plain file gives the errno EEXIST. The lock file must not appear behind
// the link either, which would mean that the link had been followed before the refusal.
TEST(CacheDirectoryTest, ADriveFolderThatIsALinkOrAFileIsRefused) {
  TemporaryDirectory root;
  fs::create_directory(root / "real");
  fs::create_directory_symlink(root / "real", root / "drive");
  EXPECT_EQ(statusOf(failureOf([&] { CacheDirectory(root / "drive").locked([] {}); })),
            KessaFailure::kRefused);
  EXPECT_FALSE(fs::exists(root / "real" / "content-cache.lock"));
  testing::writeFile(root / "file", "x");
  EXPECT_EQ(errnoOf([&] { CacheDirectory(root / "file").locked([] {}); }), EEXIST);
}

TEST(CacheDirectoryTest, ABodyThatThrowsReleasesTheLock) {
  TemporaryDirectory root;
  const CacheDirectory drive(root / "drive");
  EXPECT_THROW(drive.locked([]() -> int { throw std::runtime_error("body failed"); }),
               std::runtime_error);
  // Tries the lock on a newly opened lock file instead of calling locked() again, so the check
  // looks at the lock itself and not at how locked() would take it.
  EXPECT_TRUE(FileLock::tryLock(FileLock::open(root / "drive" / "content-cache.lock")));
}

// Counts how many threads are inside the body at once. With the lock working, each entry raises
// `inside` from 0 to 1 and lowers it again before the other thread gets in, so the highest value
// seen is 1.
TEST(CacheDirectoryTest, TwoThreadsOfOneProcessExcludeEachOther) {
  TemporaryDirectory root;
  std::atomic<int> inside = 0;
  std::atomic<int> mostInside = 0;
  auto work = [&] {
    // Each thread uses its own value, as two clients of one process would.
    const CacheDirectory drive(root / "drive");
    for (int round = 0; round < 200; ++round) {
      drive.locked([&] {
        const int now = ++inside;
        mostInside = std::max(mostInside.load(), now);
        // Giving up the processor while still inside offers the other thread a chance to enter,
        // which would make its `now` 2.
        std::this_thread::yield();
        --inside;
      });
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  // Exactly 1 also shows that the bodies ran; had none run, the value would still be 0.
  EXPECT_EQ(mostInside.load(), 1);
}

TEST(CacheDirectoryTest, ProcessesExcludeEachOther) {
  TemporaryDirectory root;
  const fs::path counter = root / "counter";
  // The counter must hold a number before the first child starts, because std::stoi throws on an
  // empty text.
  testing::writeFile(counter, "0");
  constexpr int kProcesses = 4;
  constexpr int kRounds = 50;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int process = 0; process < kProcesses; ++process) {
    children.push_back(std::make_unique<ChildProcess>([&] {
      const CacheDirectory drive(root / "drive");
      for (int round = 0; round < kRounds; ++round) {
        // A read-modify-write that loses counts unless the lock excludes every other process.
        drive.locked([&] {
          const int value = std::stoi(testing::readFile(counter));
          testing::writeFile(counter, std::to_string(value + 1));
        });
      }
      return 0;
    }));
  }
  // Every child has to be waited for before the counter is read, or rounds still running would be
  // missing. With 4 processes of 50 rounds the counter must end at 200; one lost update would
  // leave it lower.
  for (auto& child : children) EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(testing::readFile(counter), std::to_string(kProcesses * kRounds));
}

TEST(CacheDirectoryTest, GenerationIsTheStoredUuidOrInitial) {
  TemporaryDirectory root;
  const CacheDirectory drive(root.path());
  EXPECT_EQ(drive.generation(), "initial");
  // A lower-case UUID is valid and comes back just as stored, not turned into upper case. Only
  // advanceGeneration() writes the upper-case form checked further down.
  const std::string lowercase = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  testing::writeFile(root / "content-cache-generation", lowercase);
  EXPECT_EQ(drive.generation(), lowercase);

  drive.advanceGeneration();
  const std::string first = drive.generation();
  EXPECT_EQ(first.size(), 36u);
  EXPECT_TRUE(Uuid::parse(first));
  // parse() takes either letter case and text() writes upper case, so the two are equal only when
  // the stored text was already in the canonical form.
  EXPECT_EQ(first, Uuid::parse(first)->text());  // written in upper case
  EXPECT_EQ(testing::modeOf(root / "content-cache-generation"), 0600u);
  drive.advanceGeneration();
  EXPECT_NE(drive.generation(), first);
}

// A damaged file must be told apart from a missing one: it gives kInvalidData and not "initial",
// and reading must not remove it. Even one extra line break or blank around a valid UUID counts as
// damage.
TEST(CacheDirectoryTest, ADamagedGenerationFileIsInvalidAndKeptAsItIs) {
  const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  struct Case {
    const char* name;
    void (*arrange)(const fs::path& file, const std::string& uuid);
  };
  const Case cases[] = {
      {"trailing line break",
       [](const fs::path& file, const std::string& uuid) {
         testing::writeFile(file, uuid + "\n");
       }},
      {"leading blank",
       [](const fs::path& file, const std::string& uuid) { testing::writeFile(file, " " + uuid); }},
      {"65 bytes", [](const fs::path& file,
                      const std::string&) { testing::writeFile(file, std::string(65, 'A')); }},
      {"empty", [](const fs::path& file, const std::string&) { testing::writeFile(file, ""); }},
      {"a folder", [](const fs::path& file, const std::string&) { fs::create_directory(file); }},
      {"a link to a valid file",
       [](const fs::path& file, const std::string& uuid) {
         // The target holds a valid UUID, so only the link can be the cause of the failure.
         testing::writeFile(file.parent_path() / "elsewhere", uuid);
         fs::create_symlink(file.parent_path() / "elsewhere", file);
       }},
  };
  for (const Case& c : cases) {
    TemporaryDirectory root;
    const fs::path file = root / "content-cache-generation";
    c.arrange(file, uuid);
    const std::optional<KessaFailure> failure =
        failureOf([&] { CacheDirectory(root.path()).generation(); });
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->status(), KessaFailure::kInvalidData) << c.name;
    EXPECT_EQ(failure->message(), "The cache control file is invalid.") << c.name;
    // symlink_status() does not follow links, so in the link case this looks at the link itself
    // and not at its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << c.name;
  }
}

// The steps build on each other: first the drive folder is missing, then it exists but creation is
// not asked for, then the chain is made, and last the finished chain passes without creation. The
// first two both give ENOENT.
TEST(CacheDirectoryTest, VersionFolderChecksAndCreatesTheChain) {
  TemporaryDirectory root;
  const CacheDirectory drive(root / "drive");
  const fs::path version = drive.contentFolder() / "realm" / "version";
  // Without the drive folder nothing can be created, parents are never made.
  EXPECT_EQ(errnoOf([&] { drive.versionFolder(version, true); }), ENOENT);
  fs::create_directory(root / "drive");
  EXPECT_EQ(errnoOf([&] { drive.versionFolder(version, false); }), ENOENT);
  drive.versionFolder(version, true);
  for (const fs::path& folder : {drive.contentFolder(), version.parent_path(), version}) {
    EXPECT_EQ(testing::modeOf(folder), 0700u) << folder;
  }
  EXPECT_NO_THROW(drive.versionFolder(version, false));
}

TEST(CacheDirectoryTest, VersionFolderRefusesALinkedRealm) {
  TemporaryDirectory root;
  TemporaryDirectory elsewhere;
  const CacheDirectory drive(root.path());
  fs::create_directory(drive.contentFolder());
  fs::create_directory_symlink(elsewhere.path(), drive.contentFolder() / "realm");
  const auto failure =
      failureOf([&] { drive.versionFolder(drive.contentFolder() / "realm" / "version", true); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status(), KessaFailure::kRefused);
  EXPECT_EQ(failure->message(), "The cache location is not a regular folder.");
  // An empty target shows that "version" was not created through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// A missing ContentCache folder counts as an empty cache and not as a failure, and listing must
// not create it.
TEST(CacheDirectoryTest, FilesWithoutContentCacheIsEmptyAndCreatesNothing) {
  TemporaryDirectory root;
  const CacheDirectory drive(root.path());
  EXPECT_TRUE(drive.files().empty());
  EXPECT_FALSE(fs::exists(drive.contentFolder()));
}

TEST(CacheDirectoryTest, FilesListsOnlyWellFormedRangeFiles) {
  struct Case {
    std::string name;
    bool listed;
  };
  // The cases sit on both sides of each limit. Lengths 1 and 8388608 are listed while 0 and
  // 8388609 are not; the offset may reach 9223372036854775807, the largest std::int64_t, but not
  // one more; the digest needs 64 characters, so 63 and 65 fail, as does an upper-case letter.
  const Case cases[] = {
      {rangeName("12", "4096"), true},
      {"12__4096_" + kDigest + ".range", true},  // empty pieces are dropped
      {rangeName("0", "8388608"), true},
      {rangeName("9223372036854775807", "1"), true},
      {rangeName("12", "4096", std::string(63, 'a') + "A"), false},
      {rangeName("12", "4096", std::string(63, 'a')), false},
      {rangeName("12", "4096", std::string(65, 'a')), false},
      {rangeName("12", "0"), false},
      {rangeName("12", "8388609"), false},
      {rangeName("-12", "4096"), false},
      {rangeName("9223372036854775808", "1"), false},
      {"12_4096_" + kDigest + "_7.range", false},
      {"12_4096_" + kDigest + ".bin", false},
      {"12_4096_" + kDigest, false},
  };
  TemporaryDirectory root;
  const CacheDirectory drive(root.path());
  const fs::path version = drive.contentFolder() / "realm" / "version";
  fs::create_directories(version);
  std::set<fs::path> expected;
  for (const Case& c : cases) {
    // Each file holds one byte whatever length its name gives, so a listed name such as the one
    // for 4096 bytes shows that the listing does not compare the two.
    testing::writeFile(version / c.name, "x");
    if (c.listed) expected.insert(version / c.name);
  }
  const std::vector<fs::path> listed = drive.files();
  // Compared as sets, so the test does not depend on the order in which files() returns the paths.
  EXPECT_EQ(std::set<fs::path>(listed.begin(), listed.end()), expected);
}

// Each range file has its own offset, from 0 to 5, so a path listed by mistake tells which rule
// failed. Only offsets 0 and 1 are expected.
TEST(CacheDirectoryTest, FilesSkipsHiddenItemsAndLinks) {
  TemporaryDirectory root;
  TemporaryDirectory elsewhere;
  const CacheDirectory drive(root.path());
  const fs::path version = drive.contentFolder() / "realm" / "version";
  fs::create_directories(version);
  const fs::path kept = version / rangeName("0", "1");
  testing::writeFile(kept, "x");
  // A file deeper or shallower than usual is still a range file of this folder.
  testing::writeFile(drive.contentFolder() / rangeName("1", "1"), "x");
  testing::writeFile(version / ("." + rangeName("2", "1")), "x");
  // The file inside has a well-formed, visible name, so it can be left out only because a folder
  // above it is hidden.
  fs::create_directories(drive.contentFolder() / ".hidden" / "version");
  testing::writeFile(drive.contentFolder() / ".hidden" / "version" / rangeName("3", "1"), "x");
  // Both links carry visible names and lead to real range files: this one directly, under a
  // well-formed name of its own, and the folder link below by way of its content. Neither may add
  // to the listing.
  fs::create_symlink(kept, version / rangeName("4", "1"));
  testing::writeFile(elsewhere / rangeName("5", "1"), "x");
  fs::create_directory_symlink(elsewhere.path(), drive.contentFolder() / "linked-realm");

  const std::vector<fs::path> listed = drive.files();
  EXPECT_EQ(std::set<fs::path>(listed.begin(), listed.end()),
            (std::set<fs::path>{kept, drive.contentFolder() / rangeName("1", "1")}));
}

}  // namespace
}  // namespace kessa
