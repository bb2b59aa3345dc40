// The managed cache store on real folders, with posed volumes: first use, the settings and their
// checks, the lock across processes, the marker, the automatic limit, the volume check and moves.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/ManagedCacheStore.h"
#include "platform/FileLock.h"
#include "platform/Uuid.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/PosedVolumes.h"
#include "tests/support/RangeFiles.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using Configuration = ManagedCacheStore::Configuration;
using testing::kGiB;
using testing::putRangeFile;
using testing::TemporaryDirectory;
namespace fs = std::filesystem;

// Doubles as a folder name: the tests put this drive's ranges under Mounts in the support folder
// or under Ranges in the cache folder.
const std::string kDrive = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
// Spelled out here instead of taken from the store, so a change to the text the store writes or
// accepts makes these tests fail. It has no line end, and the marker test shows that adding one is
// refused.
const std::string kMarker = "varnex-kessa-read-cache-v1";

// Gives each test a fresh folder and freshly posed volumes. The helpers build a new store over the
// same support folder on every call, so a test checks what an earlier call left on disk and not
// the members of one long-lived store.
class ManagedCacheStoreTest : public ::testing::Test {
 protected:
  fs::path support() const { return root_ / "support"; }
  fs::path settingsFile() const { return support() / "CacheControl" / "settings.json"; }
  Json settings() const { return json::parse(testing::readFile(settingsFile())); }
  // Because the store is made anew, a test can change volumes_ between two calls and the next call
  // works with the new answers.
  ManagedCacheStore store() const { return ManagedCacheStore(support(), volumes_); }
  // Returns a copy of what the store hands to a body under the lock. On an untouched support
  // folder this call also performs the first-use setup, which is why some tests call it and drop
  // the result.
  Configuration configuration() const {
    return store().locked([](const Configuration& current) { return current; });
  }
  // Reads the current configuration and changes the folder within one hold of the lock, so no
  // other process can change the settings between the two steps. A refusal by changeDirectory
  // passes through locked() to the caller.
  Configuration move(const fs::path& folder) const {
    return store().locked(
        [&](const Configuration& current) { return store().changeDirectory(folder, current); });
  }
  // Plants settings without going through the store. The control folder gets the owner-only mode
  // that the store gives it on first use, so a refusal comes from the text and not from the
  // folder's mode.
  void writeSettings(const std::string& text) const {
    fs::create_directories(settingsFile().parent_path());
    fs::permissions(settingsFile().parent_path(), fs::perms::owner_all);
    testing::writeFile(settingsFile(), text);
  }

  TemporaryDirectory root_;
  // The posed answers about disks: volume identity, total and free bytes, and file system type by
  // folder. Tests change them to act out a swapped disk or a network share.
  testing::PosedVolumes volumes_;
};

TEST_F(ManagedCacheStoreTest, TheFirstLockSetsUpThePrivateCacheFolder) {
  const Configuration first = configuration();
  EXPECT_EQ(testing::modeOf(support() / "CacheControl"), 0700u);
  EXPECT_EQ(testing::modeOf(support() / "CacheControl" / "pool.lock"), 0600u);
  EXPECT_EQ(testing::modeOf(support() / "ReadCache"), 0700u);
  EXPECT_EQ(testing::readFile(support() / "ReadCache" / ".varnex-cache"), kMarker);
  EXPECT_EQ(testing::modeOf(support() / "ReadCache" / ".varnex-cache"), 0600u);
  EXPECT_EQ(testing::modeOf(settingsFile()), 0600u);

  const Json written = settings();
  // The file holds the folder as a file URL with a closing slash, while Configuration holds a
  // plain path.
  EXPECT_EQ(written.at("directory"), "file://" + (support() / "ReadCache").string() + "/");
  // Values that are not set are left out of the file. The posed volume has no identity here, and
  // no limit was chosen.
  EXPECT_FALSE(written.contains("volume"));
  EXPECT_FALSE(written.contains("limitBytes"));
  const std::string generation = written.at("generation");
  ASSERT_TRUE(Uuid::parse(generation));
  EXPECT_EQ(generation, Uuid::parse(generation)->text());  // upper case
  EXPECT_EQ(first,
            (Configuration{support() / "ReadCache", std::nullopt, std::nullopt, generation}));
  // Later calls read the same settings again.
  EXPECT_EQ(configuration(), first);
}

// The first lock also clears ranges that were kept per drive under Mounts. It must take just the
// ranges: the drive's other files stay, and the drive's generation changes so that holders of the
// old one can notice.
TEST_F(ManagedCacheStoreTest, TheFirstLockRecordsTheVolumeAndDropsPerDriveRanges) {
  volumes_.volume = "5B1C0A4E-9F1D-4C43-A0C4-2A0C1C9E7D11";
  const CacheDirectory mounted(support() / "Mounts" / kDrive);
  const fs::path range = putRangeFile(mounted.driveDirectory(), "v1", 0, 4096);
  // Stands for what else lives in the drive's folder and has to outlive the clearing.
  testing::writeFile(mounted.driveDirectory() / "mount.json", "{}");
  const std::string before = mounted.generation();

  // This call is the first lock, so the checks below depend on it running before them.
  EXPECT_EQ(configuration().volume, volumes_.volume);
  EXPECT_EQ(settings().at("volume"), *volumes_.volume);
  EXPECT_FALSE(fs::exists(range));
  EXPECT_NE(mounted.generation(), before);
  EXPECT_TRUE(fs::exists(mounted.driveDirectory() / "mount.json"));
}

// Writes each text, takes the lock, and compares three things: the error, whether the body ran,
// and the bytes of the file afterwards. Settings that are refused must stop the body and stay as
// they were, so that nothing silently replaces a user's choice.
TEST_F(ManagedCacheStoreTest, SettingsAreCheckedAndNeverRepaired) {
  const std::string url = "file://" + root_.path().string() + "/cache/";
  const std::string uuid = "\"generation\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"";
  struct Case {
    std::string text;
    int code;  // 0: accepted; -1: the decoder's error
  };
  // The limit is tried at both ends: 0 and 1099511627776 (1024 to the fourth power) pass, -1 and
  // one byte more than the top do not. An unknown member is ignored. A missing generation or a
  // volume of the wrong type is the decoder's error, while a generation that is text but no UUID
  // gives EINVAL. The last text is still valid JSON, as blanks may follow the object, so it is its
  // length of over 4096 bytes that gets it refused.
  const Case cases[] = {
      {"{\"directory\":\"" + url + "\"," + uuid + ",\"limitBytes\":1099511627776}", 0},
      {"{\"directory\":\"" + url + "\"," + uuid + ",\"limitBytes\":0,\"other\":1}", 0},
      {"{\"directory\":\"" + url + "\"," + uuid + ",\"limitBytes\":1099511627777}", EINVAL},
      {"{\"directory\":\"" + url + "\"," + uuid + ",\"limitBytes\":-1}", EINVAL},
      {"{\"directory\":\"http://example.com/cache/\"," + uuid + "}", EINVAL},
      {"{\"directory\":\"" + url + "\",\"generation\":\"not a uuid\"}", EINVAL},
      {"{\"directory\":\"" + url + "\"}", -1},
      {"{\"directory\":\"" + url + "\"," + uuid + ",\"volume\":7}", -1},
      {"{\"directory\":\"" + url + "\"," + uuid + "}" + std::string(4096, ' '), EINVAL},
  };
  for (const Case& each : cases) {
    writeSettings(each.text);
    // Tells a refusal before the body from an error after it, which the code alone would not show.
    bool ran = false;
    int code = 0;
    try {
      store().locked([&](const Configuration&) { ran = true; });
    } catch (const std::system_error& error) {
      code = error.code().value();
    } catch (const DecodingError&) {
      code = -1;
    }
    EXPECT_EQ(code, each.code) << each.text;
    EXPECT_EQ(ran, each.code == 0) << each.text;
    EXPECT_EQ(testing::readFile(settingsFile()), each.text);
  }
  // Holds after the accepted texts too: they name another folder, so the default one is not made
  // on the side.
  EXPECT_FALSE(fs::exists(support() / "ReadCache"));
}

// Three things in place of the lock file give the same error: a folder, a file of another owner,
// and a symbolic link.
TEST_F(ManagedCacheStoreTest, ALockFileThatIsNotTheUsersRegularFileIsRefused) {
  fs::create_directories(support() / "CacheControl" / "pool.lock");
  // Keeps the control folder itself in order, so that EACCES can be put down to the lock file.
  fs::permissions(support() / "CacheControl", fs::perms::owner_all);
  EXPECT_EQ(testing::errnoOf([&] { configuration(); }), EACCES);
  fs::remove(support() / "CacheControl" / "pool.lock");
  testing::writeFile(support() / "CacheControl" / "pool.lock", "");
  testing::giveToNobody(support() / "CacheControl" / "pool.lock");
  EXPECT_EQ(testing::errnoOf([&] { configuration(); }), EACCES);
  fs::remove(support() / "CacheControl" / "pool.lock");
  // The link's target does not exist. Following it would create a file elsewhere or fail with
  // ENOENT, so EACCES shows that the link itself is refused.
  fs::create_symlink(root_ / "elsewhere", support() / "CacheControl" / "pool.lock");
  EXPECT_EQ(testing::errnoOf([&] { configuration(); }), EACCES);
}

TEST_F(ManagedCacheStoreTest, OneProcessAtATimeHoldsTheLockAndACrashReleasesIt) {
  // Completes the first use, so the lock file exists before the child starts and before this
  // process opens it.
  configuration();
  const fs::path lockFile = support() / "CacheControl" / "pool.lock";
  testing::PipeSignal holding;
  testing::ChildProcess child([&] {
    store().locked([&](const Configuration&) {
      // Sent from inside the body, when the child already holds the lock. Without this signal the
      // parent could try the lock too early and get it.
      holding.notify();
      ::pause();
    });
    return 0;
  });
  ASSERT_TRUE(holding.wait());
  EXPECT_FALSE(FileLock::tryLock(FileLock::open(lockFile)));
  // SIGKILL lets no destructor or handler run, so the release has to come from the system closing
  // the dead process's files.
  child.kill(SIGKILL);
  // The lock may still be held until the child is really gone, so wait before trying it again.
  child.wait();
  EXPECT_TRUE(FileLock::tryLock(FileLock::open(lockFile)));
  // A body's failure releases the lock too.
  EXPECT_THROW(store().locked([](const Configuration&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_TRUE(FileLock::tryLock(FileLock::open(lockFile)));
}

TEST_F(ManagedCacheStoreTest, TheMarkerMustMatchExactly) {
  const fs::path folder = root_ / "folder";
  fs::create_directories(folder);
  // The second content differs by just a line end, which shows that the text is not trimmed before
  // it is compared.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {kMarker, true}, {kMarker + "\n", false}, {"something else", false}, {std::nullopt, false}};
  for (const auto& [content, accepted] : cases) {
    // Takes away the marker of the round before, as the round without content must find none.
    fs::remove(folder / ".varnex-cache");
    if (content) testing::writeFile(folder / ".varnex-cache", *content);
    const auto failure = testing::failureOf([&] { ManagedCacheStore::validateMarker(folder); });
    EXPECT_EQ(!failure, accepted) << content.value_or("no marker");
    if (failure) {
      EXPECT_EQ(failure->status(), KessaFailure::kConflict);
      EXPECT_EQ(failure->message(), "Choose an empty folder for the Varnex Kessa cache.");
    }
  }
}

// The settings and the marker are parsed again only when their file changed, so every change a
// look must notice is made here the way it happens: another process renames a new file into
// place, or the file's owner changes in place.
TEST_F(ManagedCacheStoreTest, EveryLockSeesTheSettingsAndTheMarkerAsTheyAreNow) {
  const Configuration first = configuration();
  EXPECT_EQ(configuration(), first);
  Configuration limited = first;
  limited.limitBytes = 4096;
  // A child process writes the new limit, so nothing this process remembers about the settings can
  // be updated along the way. The lock below has to notice the new file by itself.
  testing::ChildProcess writer([&] {
    store().writeSettings(limited);
    return 0;
  });
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(configuration(), limited);

  // The content stays the same and just the owner changes, so settings accepted a moment ago must
  // be refused now. Once the owner is restored they are accepted again.
  testing::giveToNobody(settingsFile());
  EXPECT_EQ(testing::errnoOf([&] { configuration(); }), EINVAL);
  ::chown(settingsFile().c_str(), ::getuid(), ::getgid());
  EXPECT_EQ(configuration(), limited);

  // Opens the pool once with a good marker, so that the later refusals cannot be explained by a
  // marker that was never accepted.
  store().pool(limited);
  const fs::path marker = limited.directory / ".varnex-cache";
  testing::writeFile(root_ / "other-marker", "something else");
  fs::rename(root_ / "other-marker", marker);
  EXPECT_EQ(testing::failureOf([&] { store().pool(limited); })->status(), KessaFailure::kConflict);
  testing::writeFile(root_ / "marker", kMarker);
  fs::rename(root_ / "marker", marker);
  store().pool(limited);
  // The text is right this time and the owner is wrong. That counts as a conflict, like a wrong
  // text, whereas settings of another owner give EINVAL.
  testing::giveToNobody(marker);
  EXPECT_EQ(testing::failureOf([&] { store().pool(limited); })->status(), KessaFailure::kConflict);
}

// The first use, then a lock that changes the limit, run with the n-th file call of each kind
// failing, for n = 1, 2, ... until none does. After each run the store opens on the real file
// system with the first settings or the changed ones, never torn ones, and its folder carries the
// marker.
TEST_F(ManagedCacheStoreTest, EveryFailingFileCallLeavesSettingsThatOpen) {
  using Call = testing::FaultInjectingFileSystem::Call;
  for (const Call call : {Call::open, Call::read, Call::write, Call::sync, Call::rename,
                          Call::mkdir, Call::stat, Call::lock, Call::chmod}) {
    testing::FaultInjectingFileSystem files;
    // Counts the rounds in which a fault really struck. The check after the loop fails for a kind
    // of call the store does not make, as such a kind would prove nothing.
    int injected = 0;
    bool fired = true;
    // Ends with the first round whose fault did not fire. If a kind of call is made seven times,
    // rounds 1 to 7 each fail one of them, and round 8 runs through and ends the loop.
    for (int nth = 1; fired; ++nth) {
      ASSERT_LT(nth, 100) << "the fault keeps firing";
      // Each round starts from nothing, so the first-use setup is under test every time.
      fs::remove_all(support());
      files.arm(call, nth, EIO);
      const ManagedCacheStore faulty(support(), volumes_, Clock::system(), files);
      try {
        faulty.locked([](const Configuration&) {});
        faulty.locked([&](const Configuration& current) {
          Configuration limited = current;
          limited.limitBytes = 4096;
          faulty.writeSettings(limited);
        });
      } catch (const std::exception&) {
        // Where it stopped does not matter; what it left does.
      }
      fired = files.fired();
      files.disarm();
      if (fired) ++injected;

      // Opens with the real file system. If the fault struck before settings were written, this
      // call does the first use itself, and that must work on whatever was left behind.
      const Configuration reopened = configuration();
      // No limit means the first settings survived, and 4096 means the change was completed.
      // Another value would be a mixture.
      EXPECT_TRUE(!reopened.limitBytes || *reopened.limitBytes == 4096)
          << static_cast<int>(call) << " " << nth;
      EXPECT_EQ(testing::readFile(reopened.directory / ".varnex-cache"), kMarker);
      EXPECT_NO_THROW(store().pool(reopened));
    }
    EXPECT_GT(injected, 0) << static_cast<int>(call);
  }
}

TEST_F(ManagedCacheStoreTest, TheRangePoolTakesTheAutomaticOrTheUsersLimit) {
  const Configuration current = configuration();
  struct Case {
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> user;
    std::int64_t limit;
  };
  // The automatic limits fit a twentieth of the disk with a ceiling: 100 GiB give 5 GiB, but 1024
  // GiB give 20 GiB and not 51.2 GiB. A user's limit is taken as it is: 0 means no room at all and
  // is not read as unset, and 70 GiB on a 100 GiB disk stands although it is above the ceiling.
  const Case cases[] = {
      {100 * kGiB, std::nullopt, 5 * kGiB},
      {1024 * kGiB, std::nullopt, 20 * kGiB},
      {1024 * kGiB, 0, 0},
      {100 * kGiB, 70 * kGiB, 70 * kGiB},
  };
  for (const Case& each : cases) {
    volumes_.total = each.total;
    Configuration limited = current;
    limited.limitBytes = each.user;
    const ManagedCachePool pool = store().pool(limited);
    EXPECT_EQ(pool.limit(), each.limit);
    EXPECT_EQ(pool.free(), *volumes_.free);
    EXPECT_EQ(pool.root(), support() / "ReadCache");
  }
}

TEST_F(ManagedCacheStoreTest, CapacityChecksTheVolumeAndItsSizes) {
  const Configuration current = configuration();
  volumes_.total = 100 * kGiB;
  volumes_.free = 30 * kGiB;
  const ManagedCacheStore::Capacity capacity = store().capacity(current);
  EXPECT_EQ(capacity.total, 100 * kGiB);
  EXPECT_EQ(capacity.free, 30 * kGiB);

  // The configuration was recorded without a volume identity, and the disk now has one. That
  // counts as a different disk, so a missing identity does not match just anything.
  volumes_.volume = "1111-2222";
  const auto failure = testing::failureOf([&] { store().capacity(current); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status(), KessaFailure::kConflict);
  EXPECT_EQ(failure->message(),
            "The cache disk is not connected. Reconnect it or choose another cache location.");
  EXPECT_EQ(testing::failureOf([&] { store().pool(current); })->status(), KessaFailure::kConflict);

  // With the identity gone again the volume check passes, so the call gets as far as the sizes. An
  // unknown free size is then an error and is not taken as 0.
  volumes_.volume.reset();
  volumes_.free.reset();
  EXPECT_EQ(testing::errnoOf([&] { store().capacity(current); }), EIO);
}

// Opening a pool does not put a missing marker back, for ranges or for previews. Otherwise a
// folder that is no longer the cache could be filled and emptied.
TEST_F(ManagedCacheStoreTest, APoolOfAFolderWithoutItsMarkerDoesNotOpen) {
  const Configuration current = configuration();
  fs::remove(current.directory / ".varnex-cache");
  EXPECT_EQ(testing::failureOf([&] { store().pool(current); })->status(), KessaFailure::kConflict);
  EXPECT_EQ(testing::failureOf([&] { store().previewPool(current, true, 1); })->status(),
            KessaFailure::kConflict);
}

TEST_F(ManagedCacheStoreTest, MovingTheCacheChecksThePlaceFirst) {
  const Configuration current = configuration();
  fs::create_directories(root_ / "share");
  fs::create_directories(root_ / "nfs");
  fs::create_directories(root_ / "mounted");
  fs::create_directories(root_ / "full");
  // A hidden file is enough to make a folder count as not empty.
  testing::writeFile(root_ / "full" / ".hidden", "");
  // The types are posed for folders that exist, while the moves below name a child that does not
  // exist yet. The type therefore has to be found through the parent.
  volumes_.types[root_ / "share"] = "smbfs";
  volumes_.types[root_ / "nfs"] = "nfs";
  volumes_.types[root_ / "mounted"] = "varnexfs";
  struct Case {
    fs::path folder;
    KessaFailure::Status status;
    std::string message;
  };
  // The second path goes through ".." and back, so comparing must survive a detour in the
  // spelling. The third is the application data folder itself, which is refused like the folders
  // inside it.
  const Case cases[] = {
      {support() / "Varnex Kessa Cache", KessaFailure::kInvalidInput,
       "Choose a folder outside Varnex Kessa's application data."},
      {support() / "ReadCache" / ".." / "ReadCache" / "Varnex Kessa Cache",
       KessaFailure::kInvalidInput, "Choose a folder outside Varnex Kessa's application data."},
      {support(), KessaFailure::kInvalidInput,
       "Choose a folder outside Varnex Kessa's application data."},
      {root_ / "share" / "Varnex Kessa Cache", KessaFailure::kInvalidInput,
       "Choose a local disk for the cache."},
      {root_ / "nfs" / "Varnex Kessa Cache", KessaFailure::kInvalidInput,
       "Choose a local disk for the cache."},
      {root_ / "mounted" / "Varnex Kessa Cache", KessaFailure::kInvalidInput,
       "Choose a local disk for the cache."},
      {root_ / "full", KessaFailure::kConflict,
       "Choose an empty folder for the Varnex Kessa cache."},
  };
  for (const Case& each : cases) {
    const auto failure = testing::failureOf([&] { move(each.folder); });
    ASSERT_TRUE(failure) << each.folder;
    EXPECT_EQ(failure->status(), each.status) << each.folder;
    EXPECT_EQ(failure->message(), each.message) << each.folder;
  }
  // A parent that does not exist is the file system's error; a file as parent is no folder.
  EXPECT_EQ(testing::errnoOf([&] { move(root_ / "missing" / "Varnex Kessa Cache"); }), ENOENT);
  testing::writeFile(root_ / "file", "");
  EXPECT_EQ(testing::failureOf([&] { move(root_ / "file" / "cache"); })->status(),
            KessaFailure::kRefused);
  // After all the refused moves the settings are still the first ones, generation included.
  EXPECT_EQ(configuration(), current);
}

TEST_F(ManagedCacheStoreTest, MovingToTheCurrentFolderChangesNothing) {
  configuration();
  fs::create_directories(root_ / "chosen");
  const Configuration current = move(root_ / "chosen");
  fs::create_directory_symlink(root_ / "chosen", root_ / "link");
  // One range in the current folder makes an unwanted clearing visible: the count at the end would
  // be 0 and not 1.
  putRangeFile(current.directory / "Ranges" / kDrive, "v1", 0, 4096);
  // A link, a closing "." and a closing slash all name the folder already in use. Taking one of
  // them for a new place would change the generation and empty the cache.
  for (const fs::path& same : {root_ / "link", root_ / "chosen" / ".", root_ / "chosen/"}) {
    EXPECT_EQ(move(same), current) << same;
  }
  EXPECT_EQ(configuration(), current);
  // Nothing was cleared either.
  EXPECT_EQ(store().pool(current).reconcile().ranges, 1);
}

TEST_F(ManagedCacheStoreTest, AMovePreparesTheNewFolderAndEmptiesTheOldOne) {
  const Configuration current = configuration();
  const fs::path oldRange = putRangeFile(current.directory / "Ranges" / kDrive, "v1", 0, 4096);
  fs::create_directories(root_ / "chosen");
  // Mode 0744 is wider than the cache allows, so the 0700 expected below shows that the move
  // tightens a folder that already existed.
  fs::permissions(root_ / "chosen",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

  const Configuration moved = move(root_ / "chosen");
  EXPECT_EQ(moved.directory, root_ / "chosen");
  // A new generation sets the new place apart from the old one, while the user's limit is carried
  // over.
  EXPECT_NE(moved.generation, current.generation);
  EXPECT_EQ(moved.limitBytes, current.limitBytes);
  EXPECT_EQ(testing::modeOf(root_ / "chosen"), 0700u);
  EXPECT_EQ(testing::readFile(root_ / "chosen" / ".varnex-cache"), kMarker);
  // The new folder starts with a clean account of zero, so its usage is known without a count.
  EXPECT_EQ(json::parse(testing::readFile(root_ / "chosen" / "usage.json")),
            json::parse("{\"bytes\":0,\"ranges\":0,\"dirty\":false}"));
  EXPECT_EQ(configuration(), moved);
  EXPECT_EQ(settings().at("directory"), "file://" + (root_ / "chosen").string() + "/");
  // The folder left behind keeps its marker but no range.
  EXPECT_FALSE(fs::exists(oldRange));
  EXPECT_TRUE(fs::exists(current.directory / ".varnex-cache"));

  // A former cache folder is taken again by its marker, and starts empty.
  fs::create_directories(root_ / "former");
  // The folder is not empty, and the marker is what gets it past the check that refuses other
  // filled folders.
  testing::writeFile(root_ / "former" / ".varnex-cache", kMarker);
  const fs::path stale = putRangeFile(root_ / "former" / "Ranges" / kDrive, "v1", 0, 4096);
  EXPECT_EQ(move(root_ / "former").directory, root_ / "former");
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(ManagedCacheStoreTest, AMoveLeavesAnUnreachableOldFolderAlone) {
  const Configuration current = configuration();
  const fs::path oldRange = putRangeFile(current.directory / "Ranges" / kDrive, "v1", 0, 4096);
  fs::create_directories(root_ / "chosen");
  // From now on every folder is on another disk than the one the old folder was chosen on.
  volumes_.volume = "5B1C0A4E-9F1D-4C43-A0C4-2A0C1C9E7D11";
  // The old folder was recorded without a volume identity, so it now seems to be on a disk that is
  // not connected. The move must still succeed, or a user who lost the disk could not choose
  // another place.
  const Configuration moved = move(root_ / "chosen");
  EXPECT_EQ(moved.volume, volumes_.volume);
  EXPECT_EQ(settings().at("volume"), *volumes_.volume);
  // The old range can in fact be reached here, so its survival shows that the volume check, and
  // not a failed deletion, kept the move away from it.
  EXPECT_TRUE(fs::exists(oldRange));
}

TEST_F(ManagedCacheStoreTest, MaintenanceWithoutPreviewsTouchesOnlyTheRangePool) {
  const Configuration current = configuration();
  putRangeFile(current.directory / "Ranges" / kDrive, "v1", 0, 4096);
  store().maintainPools(current, true);
  // Counts the folder afresh instead of trusting the account, so the range put in above must
  // really be gone.
  EXPECT_TRUE(store().pool(current).reconcile() == ContentCacheUsage{});
  EXPECT_TRUE(fs::exists(current.directory / "usage.json"));
  // Maintenance must not create a preview folder where there was none.
  EXPECT_FALSE(fs::exists(current.directory / "Previews"));
}

}  // namespace
}  // namespace kessa
