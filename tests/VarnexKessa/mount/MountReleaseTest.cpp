// Taking volumes down over an injected mount table, the helper tests' fake umount (which removes
// the table's row) and real lock files held by child processes: the release wait and its
// refusals, the detach of the drive's own mount only, the sign-out sweep, and renewal's five cases.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/mount/MountRelease.h"
#include "platform/FileLock.h"
#include "platform/Json.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::KessaFailure;
using kessa::testing::readFile;
using kessa::testing::writeFile;

const std::string kDrive = "0123456789abcdef0123456789abcdef";
// Sorts after kDrive, which the sweep test relies on: kDrive is to be handled first and kOther is
// the later drive that stays untouched.
const std::string kOther = "89abcdef0123456789abcdef01234567";
const std::string kUser = "kessa-" + std::string(32, 'a');
const std::string kEndpoint = "https://kessa.example/";
const std::string kRealm(64, 'e');

// A lock held by a child process until the holder goes.
class HeldLock {
 public:
  // Returns only once the child has reported the lock as held, so a test never races the child for
  // it. The child then keeps the lock until it is told to let go, or for 120 seconds at the
  // longest, so a broken test cannot leave it behind for good.
  explicit HeldLock(const fs::path& file)
      : child_([this, file] {
          const kessa::FileLock held = kessa::FileLock::lock(kessa::FileLock::open(file));
          locked_.notify();
          release_.wait(120);
          return 0;
        }) {
    EXPECT_TRUE(locked_.wait());
  }
  // The signal has to come before the wait: the other way round, the wait would last until the
  // child's own 120 seconds ran out.
  ~HeldLock() {
    release_.notify();
    child_.wait();
  }

 private:
  // Declared before child_, so both signals exist when the child starts using them and are
  // destroyed only after it.
  kessa::testing::PipeSignal locked_, release_;
  kessa::testing::ChildProcess child_;
};

// The descriptor that the iterator opens on this folder is counted as well. It is in every count,
// so it cancels out when two counts are compared.
std::size_t openDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class MountReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& folder : {resource(kDrive), resource(kOther), root_}) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all);
    }
    // An empty table means nothing is mounted; the tests add rows to it and the fake umount takes
    // them out.
    writeFile(table_, "");
    ::setenv("FAKE_MOUNT_TABLE", table_.c_str(), 1);
    programs_.umount = KESSA_MOUNT_FAKES "/fake-umount.py";
  }

  fs::path resource(const std::string& drive) const { return support_ / "Mounts" / drive; }
  std::string mountPoint(const std::string& drive) const {
    return MountRelease::mountPointOf(root_, drive);
  }
  // Mountinfo separates its fields with spaces, so a space inside a path is written as \040:
  // "Varnex Kessa" becomes "Varnex\040Kessa". The step of 4 moves past the text just put in.
  static std::string escaped(std::string text) {
    for (std::size_t at = 0; (at = text.find(' ', at)) != std::string::npos; at += 4) {
      text.replace(at, 1, "\\040");
    }
    return text;
  }
  // The kernel SMB row of `drive`'s helper session, and its session record.
  void mountOwn(const std::string& drive, int port) {
    // The row is added to what the table already holds. Its mount id and device number end in the
    // port's last digit, so 49152 gives 702 and 0:72, and 49153 gives 703 and 0:73. Ports that
    // share a last digit would give two rows the same numbers.
    writeFile(table_, readFile(table_) + "70" + std::to_string(port % 10) + " 1 0:7" +
                          std::to_string(port % 10) + " / " + escaped(mountPoint(drive)) +
                          " rw - cifs //127.0.0.1/Work rw,username=" + kUser +
                          ",port=" + std::to_string(port) + "\n");
    // Port, share, user and target repeat what the row says, since this agreement is what proves
    // the mount to be the drive's own.
    writeFile(resource(drive) / "native-session.json", kessa::Json{{"drive", drive},
                                                                   {"pid", 4242},
                                                                   {"port", port},
                                                                   {"share", "Work"},
                                                                   {"target", mountPoint(drive)},
                                                                   {"username", kUser}}
                                                           .dump());
  }
  void mountForeign(const std::string& path) {
    writeFile(table_,
              readFile(table_) + "800 1 0:80 / " + escaped(path) + " rw - tmpfs tmpfs rw\n");
  }
  bool mounted(const std::string& path) const { return system_.mountInfo(path).has_value(); }

  // Members are built in the order they are declared: the folder comes first because the paths lie
  // in it, and release_ last because it is made from the ones above. programs_ is not const, since
  // SetUp and one test change its umount.
  kessa::testing::TemporaryDirectory folder_;
  const fs::path support_ = folder_ / "support";
  const fs::path root_ = folder_ / "Varnex Kessa";
  const fs::path table_ = folder_ / "mountinfo";
  const MountSystem system_{table_};
  const SidebarEntries sidebar_{folder_ / "bookmarks", folder_ / "places.xbel", support_};
  SystemPrograms programs_;
  const ProgramRunner runner_;
  kessa::testing::ManualClock clock_;
  const MountRelease release_{system_, sidebar_, programs_, runner_, clock_};
};

TEST_F(MountReleaseTest, TheReleaseWaitGivesUpAfterTwentySecondsOfItsClockWithTheLockClosed) {
  // Nothing held: at once, without sleeping.
  release_.waitForNativeRelease(resource(kDrive), {});
  writeFile(resource(kDrive) / "native-session.lock", "");
  // Made without a lock file in it, so the next wait also covers a journal folder that has no
  // writer.lock; the held lock below needs the folder too.
  fs::create_directories(resource(kDrive) / "write-journal");
  release_.waitForNativeRelease(resource(kDrive), {});
  EXPECT_EQ(clock_.sleptSeconds(), 0);

  HeldLock held(resource(kDrive) / "write-journal" / "writer.lock");
  // Taken after the holder is set up, so the pipes of its signals are already part of the count.
  const std::size_t descriptors = openDescriptors();
  try {
    release_.waitForNativeRelease(resource(kDrive), {});
    ADD_FAILURE() << "the wait ended while the lock was held";
  } catch (const KessaFailure& failure) {
    EXPECT_EQ(failure.status(), 409);
    EXPECT_EQ(failure.message(), MountRelease::kStillClosing);
  }
  // Time passes on the manual clock only, so no real twenty seconds go by. The sum of the sleeps
  // may pass 20 by less than 0.2, which leaves room for one last short sleep.
  EXPECT_GE(clock_.sleptSeconds(), 20);
  EXPECT_LT(clock_.sleptSeconds(), 20.2);
  // The refusal leaves by an exception, and a lock file left open on that path would raise the
  // count.
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(MountReleaseTest, ALockThatCannotBeVerifiedIsRefused) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*pose)(const fs::path& lock);
  };
  const Case cases[] = {
      {"a symbolic link",
       [](const fs::path& lock) {
         writeFile(lock.parent_path() / "elsewhere", "");
         fs::create_symlink(lock.parent_path() / "elsewhere", lock);
       }},
      {"mode 0644", [](const fs::path& lock) { writeFile(lock, "", 0644); }},
      {"another owner",
       [](const fs::path& lock) {
         writeFile(lock, "");
         kessa::testing::giveToNobody(lock);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path lock = resource(kDrive) / "native-session.lock";
    // Takes away the previous case's lock, and for a link the link itself and not its target. It
    // does no harm in the first round, when there is no file yet.
    fs::remove(lock);
    c.pose(lock);
    try {
      release_.waitForNativeRelease(resource(kDrive), {});
      ADD_FAILURE() << "accepted";
    } catch (const KessaFailure& failure) {
      EXPECT_EQ(failure.message(), MountRelease::kUnverifiableSession);
    }
  }
}

TEST_F(MountReleaseTest, OnlyTheDrivesOwnMountIsDetached) {
  // Nothing there: nothing to do.
  release_.detachOwnedMount(mountPoint(kDrive), resource(kDrive));
  // A foreign volume stays, refused.
  mountForeign(mountPoint(kDrive));
  try {
    release_.detachOwnedMount(mountPoint(kDrive), resource(kDrive));
    ADD_FAILURE() << "detached a foreign volume";
  } catch (const KessaFailure& failure) {
    EXPECT_EQ(failure.message(), MountRelease::kForeignVolume);
  }
  EXPECT_TRUE(mounted(mountPoint(kDrive)));

  // The drive's own kernel mount goes through umount; an extension mount in capitals too.
  writeFile(table_, "");
  mountOwn(kDrive, 49152);
  release_.detachOwnedMount(mountPoint(kDrive), resource(kDrive));
  EXPECT_FALSE(mounted(mountPoint(kDrive)));
  // An extension mount proves its drive by its source alone: another folder's is foreign.
  writeFile(table_, "900 1 0:90 / /mnt/ext rw - VARNEXFS " + resource(kDrive).string() + " rw\n");
  EXPECT_THROW(release_.detachOwnedMount("/mnt/ext", resource(kOther)), KessaFailure);
  EXPECT_TRUE(mounted("/mnt/ext"));
  release_.detachOwnedMount("/mnt/ext", resource(kDrive));
  EXPECT_FALSE(mounted("/mnt/ext"));

  // An unmount program that succeeds but leaves the mount: busy.
  mountOwn(kDrive, 49152);
  // Exits with 0 and leaves the table alone, so the exit status says success and only another look
  // at the table shows that the volume stayed.
  programs_.umount = "/bin/true";
  try {
    release_.detachOwnedMount(mountPoint(kDrive), resource(kDrive));
    ADD_FAILURE() << "reported a mount that stayed as detached";
  } catch (const KessaFailure& failure) {
    EXPECT_EQ(failure.message(), MountRelease::kBusyVolume);
  }
}

TEST_F(MountReleaseTest, ASecondDriveSharingTheMountPointNeverEjectsTheFirstsVolume) {
  // Shares the first eight digits, 01234567, with kDrive and differs in the other 24. The
  // assertion below makes sure that this still gives both drives one mount point, without which
  // the test would prove nothing.
  const std::string twin = kDrive.substr(0, 8) + std::string(24, 'f');
  ASSERT_EQ(mountPoint(twin), mountPoint(kDrive));
  // The twin gets a folder but no session record, so nothing ties the mounted volume to it.
  fs::create_directories(resource(twin));
  mountOwn(kDrive, 49152);
  try {
    release_.detachOwnedMount(mountPoint(twin), resource(twin));
    ADD_FAILURE() << "the twin ejected the first drive's volume";
  } catch (const KessaFailure& failure) {
    EXPECT_EQ(failure.message(), MountRelease::kForeignVolume);
  }
  EXPECT_TRUE(mounted(mountPoint(kDrive)));
}

TEST_F(MountReleaseTest, TheSweepEjectsEveryDriveFolderAndStopsAtTheFirstFailure) {
  // Entries that are no drive folders are ignored and not returned.
  writeFile(support_ / "Mounts" / "fedcba9876543210fedcba9876543210", "");
  // Each of the three entries fails in one way only: a valid name on a plain file, a real folder
  // with a name that is no drive id, and a valid name on a link to a drive's folder.
  fs::create_directories(support_ / "Mounts" / "not-a-drive");
  fs::create_directory_symlink(resource(kDrive),
                               support_ / "Mounts" / "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  // A real folder is made for this drive alone, so that its removal after the eject can be seen.
  fs::create_directories(mountPoint(kDrive));
  mountOwn(kDrive, 49152);
  mountOwn(kOther, 49153);
  const std::vector<fs::path> swept = release_.unmountAll(support_, root_, {});
  std::vector<std::string> names;
  for (const fs::path& folder : swept) names.push_back(folder.filename());
  EXPECT_EQ(names, (std::vector<std::string>{kDrive, kOther}));
  EXPECT_FALSE(mounted(mountPoint(kDrive)));
  EXPECT_FALSE(mounted(mountPoint(kOther)));
  EXPECT_FALSE(fs::exists(mountPoint(kDrive)));  // the empty mount point went

  // A foreign volume at the first drive's mount point: refused, the later drive untouched.
  mountForeign(mountPoint(kDrive));
  // The first sweep removed this row, so it is put back to show that the sweep stops before it
  // reaches the second drive.
  mountOwn(kOther, 49153);
  try {
    release_.unmountAll(support_, root_, {});
    ADD_FAILURE() << "swept past a foreign volume";
  } catch (const KessaFailure& failure) {
    EXPECT_EQ(failure.message(), MountRelease::kForeignVolume);
  }
  EXPECT_TRUE(mounted(mountPoint(kDrive)));
  EXPECT_TRUE(mounted(mountPoint(kOther)));

  // A support folder that does not exist gives an empty result and no error.
  EXPECT_TRUE(release_.unmountAll(folder_ / "no support", root_, {}).empty());
}

TEST_F(MountReleaseTest, RenewalKeepsEjectsOrRefusesTheMountedVolume) {
  // The realm stands for the account here: bindings made with different tokens but the same realm
  // must count as one account, and a different realm as another.
  const auto binding = [](const std::string& token, const std::string& realm = kRealm) {
    return kessa::JournalAccountBinding::make(kEndpoint, token, realm);
  };
  // Writes the configuration of the earlier connection. Its token stays "old-token"; with nullopt
  // the journalBinding key is left out altogether, which is the older form that renewal refuses.
  const auto previous = [&](const std::optional<kessa::JournalAccountBinding>& old) {
    kessa::Json configuration{{"endpoint", kEndpoint}, {"token", "old-token"}, {"drive", kDrive}};
    if (old) configuration["journalBinding"] = old->toJson();
    writeFile(resource(kDrive) / "mount.json", configuration.dump());
  };
  const auto renew = [&](const std::string& token) {
    release_.detachForRenewal(kEndpoint, token, binding(token), kDrive, support_, root_, {});
  };
  // Gives the message of the refusal, or an empty string when the renewal went through.
  const auto refused = [&](const std::string& token) -> std::string {
    try {
      renew(token);
    } catch (const KessaFailure& failure) {
      return failure.message();
    }
    return "";
  };

  // Nothing mounted: the locks are awaited, no error.
  renew("new-token");
  EXPECT_EQ(refused("x"), "");

  mountOwn(kDrive, 49152);
  previous(std::nullopt);
  EXPECT_EQ(refused("new-token"), MountRelease::kOlderDrive);
  // Only the realm differs from the one that renewal brings, 64 times f against 64 times e, so the
  // refusal comes from the account and not from the token.
  previous(binding("old-token", std::string(64, 'f')));
  EXPECT_EQ(refused("new-token"), MountRelease::kOtherAccount);
  EXPECT_TRUE(mounted(mountPoint(kDrive)));

  // Same account and token, the helper session live: kept.
  previous(binding("old-token"));
  writeFile(resource(kDrive) / "native-session.lock", "");
  {
    // The lock makes the session count as live, which keeping the volume depends on. The block
    // ends before the next renewal, so the eject below finds the lock free.
    HeldLock session(resource(kDrive) / "native-session.lock");
    renew("old-token");
    EXPECT_TRUE(mounted(mountPoint(kDrive)));
  }
  // A new token for the same account: ejected.
  renew("new-token");
  EXPECT_FALSE(mounted(mountPoint(kDrive)));

  try {
    // An id that is no drive id is turned down as a bad request, which the status 400 tells apart
    // from the 409 of a session still closing.
    release_.detachForRenewal(kEndpoint, "t", binding("t"), "not-a-drive", support_, root_, {});
    ADD_FAILURE();
  } catch (const KessaFailure& failure) {
    EXPECT_EQ(failure.status(), 400);
  }
}

}  // namespace
}  // namespace varnex
