// Mount recognition over fixture tables in the kernel's mountinfo form and real session files:
// escaped mount points, the kernel SMB row rebuilt into the helper's source form, the table of
// session records of which only the valid ones prove ownership, and the session lock probed while
// a child process holds it, with the recorded helper living or a zombie in a posed process folder.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>
#include <optional>
#include <string>

#include "VarnexKessa/mount/MountSystem.h"
#include "platform/FileLock.h"
#include "platform/Json.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::writeFile;

constexpr const char* kDrive = "0123456789abcdef0123456789abcdef";
const std::string kUser = "kessa-" + std::string(32, 'c');

class MountSystemTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(resource_);
    fs::permissions(resource_, fs::perms::owner_all);
  }

  void table(const std::string& rows) { writeFile(folder_ / "mountinfo", rows); }
  // Over a posed process folder: what the record's pid is there is the test's.
  MountSystem system() const {
    return MountSystem(folder_ / "mountinfo", kessa::PrivateFiles(), folder_ / "proc");
  }
  // The record's helper in the posed process folder with the stat line `line`; none: gone.
  void helperStat(const std::optional<std::string>& line) {
    fs::remove_all(folder_ / "proc");
    if (!line) return;
    fs::create_directories(folder_ / "proc" / "4242");
    writeFile(folder_ / "proc" / "4242" / "stat", *line);
  }
  kessa::Json record() const {
    return {{"drive", kDrive},     {"pid", 4242},       {"port", 49152},
            {"share", "My Drive"}, {"target", target_}, {"username", kUser}};
  }
  void writeRecord(const std::string& text, mode_t mode = 0600) {
    writeFile(resource_ / "native-session.json", text, mode);
  }
  // The kernel SMB client's row for the helper's share, as mount.cifs leaves it.
  std::string cifsRow() const {
    return "500 1 0:77 / /mnt/Drive\\040Work rw,relatime - cifs //127.0.0.1/My\\040Drive "
           "rw,vers=3.0,username=" +
           kUser + ",port=49152,soft\n";
  }

  kessa::testing::TemporaryDirectory folder_;
  const fs::path resource_ = folder_ / "Mounts" / kDrive;
  const std::string target_ = "/mnt/Drive Work";
  const std::string source_ = "//" + kUser + "@127.0.0.1:49152/My%20Drive";
};

TEST_F(MountSystemTest, RowsAreFoundByTheirUnescapedPathAndMappedToTheControllersKinds) {
  table("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + cifsRow() +
        "501 1 0:78 / /mnt/fuse rw - fuse.kessa //" + kUser +
        "@127.0.0.1:50000/kessa rw,user_id=0\n"
        "502 1 0:79 / /mnt/ext rw - fuse.varnexfs /support/Mounts/d rw\n");
  const std::vector<MountInfo> rows = system().mountTable();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (MountInfo{"/", "ext4", "/dev/sda1", "ext4", 8, 1}));
  EXPECT_EQ(rows[1], (MountInfo{target_, "smbfs", source_, "cifs", 0, 77}));
  EXPECT_EQ(rows[2].kind, "smbfs");
  EXPECT_EQ(rows[2].source, "//" + kUser + "@127.0.0.1:50000/kessa");
  EXPECT_TRUE(rows[2].isFuse());
  EXPECT_EQ(rows[3].kind, "varnexfs");

  EXPECT_EQ(system().mountInfo(target_)->kind, "smbfs");
  EXPECT_EQ(system().mountInfo(target_ + "/"), std::nullopt);
  EXPECT_EQ(system().mountInfo("/mnt/drive work"), std::nullopt);
  EXPECT_TRUE(MountSystem(folder_ / "missing").mountTable().empty());
}

TEST_F(MountSystemTest, AKernelSmbRowIsTheDrivesOwnWithAMatchingSessionRecord) {
  table(cifsRow());
  writeRecord(record().dump());
  const MountInfo row = *system().mountInfo(target_);
  EXPECT_TRUE(system().ownedNativeMount(row.path, row.source, resource_));
  EXPECT_FALSE(system().ownedNativeMount(row.path, row.source, std::nullopt));
  // Owned, but no session runs: not mounted (the drive's interrupted state).
  EXPECT_FALSE(system().isMounted(target_, resource_));
}

TEST_F(MountSystemTest, OnlyValidSessionRecordsProveOwnership) {
  struct Case {
    const char* name;
    std::function<void(MountSystemTest&)> pose;
    std::string source;  // empty: the helper's own source
    bool owned;
  };
  const auto with = [](const char* key, kessa::Json value) {
    return [key, value](MountSystemTest& test) {
      kessa::Json changed = test.record();
      changed[key] = value;
      test.writeRecord(changed.dump());
    };
  };
  const auto valid = [](MountSystemTest& test) { test.writeRecord(test.record().dump()); };
  const std::vector<Case> cases = {
      {"valid", valid, "", true},
      {"16,384 bytes",
       [](MountSystemTest& test) {
         kessa::Json padded = test.record();
         padded["pad"] = "";
         const std::size_t size = padded.dump().size();
         padded["pad"] = std::string(16384 - size, 'x');
         test.writeRecord(padded.dump());
       },
       "", false},
      {"16,383 bytes",
       [](MountSystemTest& test) {
         kessa::Json padded = test.record();
         padded["pad"] = "";
         const std::size_t size = padded.dump().size();
         padded["pad"] = std::string(16383 - size, 'x');
         test.writeRecord(padded.dump());
       },
       "", true},
      {"empty", [](MountSystemTest& test) { test.writeRecord(""); }, "", false},
      {"mode 0644", [](MountSystemTest& test) { test.writeRecord(test.record().dump(), 0644); }, "",
       false},
      {"a symbolic link",
       [](MountSystemTest& test) {
         writeFile(test.folder_ / "record.json", test.record().dump());
         fs::create_symlink(test.folder_ / "record.json", test.resource_ / "native-session.json");
       },
       "", false},
      {"another owner",
       [](MountSystemTest& test) {
         test.writeRecord(test.record().dump());
         kessa::testing::giveToNobody(test.resource_ / "native-session.json");
       },
       "", false},
      {"upper-case user", with("username", "kessa-" + std::string(32, 'C')),
       "//kessa-" + std::string(32, 'C') + "@127.0.0.1:49152/My%20Drive", false},
      {"31-digit user", with("username", "kessa-" + std::string(31, 'c')),
       "//kessa-" + std::string(31, 'c') + "@127.0.0.1:49152/My%20Drive", false},
      {"a password in the source", valid, "//" + kUser + ":secret@127.0.0.1:49152/My%20Drive",
       false},
      {"host localhost", valid, "//" + kUser + "@localhost:49152/My%20Drive", false},
      {"another port", valid, "//" + kUser + "@127.0.0.1:49153/My%20Drive", false},
      {"a query", valid, "//" + kUser + "@127.0.0.1:49152/My%20Drive?x", false},
      {"another drive", with("drive", "fedcba9876543210fedcba9876543210"), "", false},
      {"another target", with("target", "/mnt/Drive Other"), "", false},
      {"pid 0", with("pid", 0), "", false},
      {"a share with a slash", with("share", "My/Drive"),
       "//" + kUser + "@127.0.0.1:49152/My%2FDrive", false},
      {"port as text", with("port", "49152"), "", false},
      {"no user or share: the default name",
       [](MountSystemTest& test) {
         kessa::Json plain = test.record();
         plain.erase("username");
         plain.erase("share");
         test.writeRecord(plain.dump());
       },
       "//kessa@127.0.0.1:49152/kessa", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(resource_ / "native-session.json");
    c.pose(*this);
    EXPECT_EQ(system().ownedNativeMount(target_, c.source.empty() ? source_ : c.source, resource_),
              c.owned);
  }
}

TEST_F(MountSystemTest, TheSessionIsRunningWhileAnotherProcessHoldsItsLockAndItsHelperLives) {
  const fs::path lock = resource_ / "native-session.lock";
  EXPECT_FALSE(system().nativeSessionIsRunning(resource_));
  EXPECT_FALSE(fs::exists(lock));  // the probe never creates it

  writeFile(lock, "");
  EXPECT_FALSE(system().nativeSessionIsRunning(resource_));
  kessa::testing::PipeSignal locked, release;
  kessa::testing::ChildProcess holder([&] {
    const kessa::FileLock held = kessa::FileLock::lock(kessa::FileLock::open(lock));
    locked.notify();
    release.wait(60);
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  EXPECT_TRUE(system().nativeSessionIsRunning(resource_));

  // With the session running, the owned kernel mount is mounted; an extension mount only when its
  // source is the drive's private folder.
  table(cifsRow() + "600 1 0:90 / /mnt/ext rw - VarnexFS " + resource_.string() +
        " rw\n601 1 0:91 / /mnt/other rw - fuse.varnexfs /elsewhere rw\n");
  writeRecord(record().dump());
  EXPECT_TRUE(system().isMounted(target_, resource_));
  EXPECT_TRUE(system().isMounted("/mnt/ext", resource_));
  EXPECT_FALSE(system().isMounted("/mnt/ext", std::nullopt));
  EXPECT_FALSE(system().isMounted("/mnt/other", resource_));
  EXPECT_FALSE(system().isMounted("/mnt/none", resource_));

  // A helper whose main thread ended while a thread of it holds the lock serves nothing: the
  // session is stranded. A lock held after the recorded helper is gone is another helper's.
  struct Stat {
    const char* name;
    std::optional<std::string> line;
    bool stranded;
  };
  const Stat stats[] = {
      {"sleeping", "4242 (VarnexNativeMoun) S 1 4242 4242 0 -1 4194624", false},
      {"a zombie", "4242 (VarnexNativeMoun) Z 1 4242 4242 0 -1 4227140", true},
      {"a zombie's name holding a state", "4242 (a) S (b) Z 1 4242 4242 0 -1 0", true},
      {"a sleeper's name holding a state", "4242 (a) Z (b) S 1 4242 4242 0 -1 0", false},
      {"gone", std::nullopt, false},
  };
  for (const Stat& stat : stats) {
    SCOPED_TRACE(stat.name);
    helperStat(stat.line);
    EXPECT_EQ(system().nativeSessionIsStranded(resource_), stat.stranded);
    EXPECT_EQ(system().nativeSessionIsRunning(resource_), !stat.stranded);
    EXPECT_EQ(system().isMounted(target_, resource_), !stat.stranded);
  }

  release.notify();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_FALSE(system().nativeSessionIsRunning(resource_));
  helperStat("4242 (VarnexNativeMoun) Z 1 4242 4242 0 -1 4227140");
  EXPECT_FALSE(system().nativeSessionIsStranded(resource_));  // a free lock strands nothing
  // A lock open to others proves nothing, even while held.
  fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_FALSE(system().nativeSessionIsRunning(resource_));
}

TEST_F(MountSystemTest, TheTransportIsTheHelperWhenTheAppSaysSoOrTheHelperIsThere) {
  const fs::path helpers = folder_ / "Helpers";
  fs::create_directories(helpers);
  EXPECT_FALSE(MountSystem::usesNativeHelpers(AppInfo{}, helpers));
  EXPECT_TRUE(MountSystem::usesNativeHelpers(AppInfo{std::nullopt, "native-smb"}, helpers));
  EXPECT_FALSE(MountSystem::usesNativeHelpers(AppInfo{std::nullopt, "varnexfs"}, helpers));
  writeFile(helpers / "VarnexNativeMount", "#!/bin/sh\n", 0755);
  EXPECT_TRUE(MountSystem::usesNativeHelpers(AppInfo{}, helpers));
}

}  // namespace
}  // namespace varnex
