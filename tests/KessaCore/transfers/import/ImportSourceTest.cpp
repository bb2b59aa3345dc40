// Source access: fingerprints, metadata snapshots and the scan, on real files in a temporary
// folder; cases ext4 cannot hold (huge attributes, dates before 1601, attributes that vanish
// while read) go through a system seam that alters one call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "KessaCore/transfers/import/ImportScan.h"
#include "KessaCore/transfers/import/ImportSourceMetadata.h"
#include "platform/Base64.h"
#include "platform/UniqueFd.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// The one text expected by the four oversized cases below, whether a single value, the values
// together, their JSON or the list of names is what goes over.
constexpr const char* kTooLarge =
    "This file's extended attributes or resource fork exceed the supported size. The import has "
    "stopped without publishing an incomplete copy.";

// Flags of 0 let setxattr create the attribute or replace it. The length comes from the string, so
// a value may hold NUL bytes. A failed ASSERT returns from this helper alone: the test that called
// it runs on, though it is marked failed.
void setAttribute(const fs::path& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
      << std::strerror(errno);
}

// Forwards to the system, except for what a test sets.
class PosedSystem : public ImportSourceSystem {
 public:
  // Edits the status after the real fstat has filled it. Left empty, the status passes through
  // unaltered.
  std::function<void(struct stat&)> poseStatus;
  // Attributes listed and read in place of the file's own, by name.
  std::optional<std::map<std::string, std::string>> attributes;
  // Each time a value is read: true makes the read fail with ENODATA.
  std::function<bool()> vanish = [] { return false; };

  // Starts from the file's true status, so a test that alters one field keeps the true size, inode
  // and other fields.
  struct stat fstat(int descriptor) override {
    struct stat status = ImportSourceSystem::fstat(descriptor);
    if (poseStatus) poseStatus(status);
    return status;
  }
  // Answers in the form of flistxattr: the names one after another, each ended by a NUL, with a
  // null buffer asking for the length alone. One attribute "user.a" gives 7 bytes. A buffer that
  // is too short is filled as far as it goes and the full length is still returned, where the
  // system would fail with ERANGE.
  ssize_t listAttributes(int descriptor, char* names, std::size_t size) override {
    if (!attributes) return ImportSourceSystem::listAttributes(descriptor, names, size);
    std::string list;
    for (const auto& [name, value] : *attributes) list += name + '\0';
    if (names != nullptr) std::memcpy(names, list.data(), std::min(size, list.size()));
    return static_cast<ssize_t>(list.size());
  }
  // The vanish hook is asked on each call once attributes are posed, so a call with a null buffer
  // that only wants the length counts as a read too. Without posed attributes the hook is never
  // reached.
  ssize_t getAttribute(int descriptor, const char* name, void* value, std::size_t size) override {
    if (!attributes) return ImportSourceSystem::getAttribute(descriptor, name, value, size);
    if (vanish()) {
      // The system reports a missing attribute as -1 with errno set, so both are needed for the
      // caller to see ENODATA and not an older error.
      errno = ENODATA;
      return -1;
    }
    // A name that is not among the posed attributes makes at() throw, so the code under test may
    // only ask for names it was given by listAttributes.
    const std::string& stored = attributes->at(name);
    if (value != nullptr) std::memcpy(value, stored.data(), std::min(size, stored.size()));
    return static_cast<ssize_t>(stored.size());
  }
};

class ImportSourceTest : public ::testing::Test {
 protected:
  // Makes the missing parent folders too, so a test builds a whole tree by naming its files. The
  // content defaults to one byte where a test does not care about it.
  fs::path file(const std::string& relative, const std::string& content = "x") {
    const fs::path path = folder_ / relative;
    fs::create_directories(path.parent_path());
    testing::writeFile(path, content, 0644);
    return path;
  }
  // Keeps the order in which the scan returns its nodes, so comparing the result with a list
  // checks order and content together. Each call scans with a new access, which no earlier cancel
  // can have touched.
  std::vector<std::string> relatives(const fs::path& source) {
    ImportSourceAccess access;
    std::vector<std::string> paths;
    for (const ImportNode& node : ImportScan::scan(source, access)) paths.push_back(node.relative);
    return paths;
  }

  // GoogleTest builds the fixture anew for each test, so tests may use the same file names without
  // meeting each other's files.
  TemporaryDirectory folder_;
};

// Sets mode, attribute and time on a real file and reads them back through the system unaltered.
// The fingerprint is taken last, because a later change of the modification time would make the
// read fail as a conflict.
TEST_F(ImportSourceTest, SnapshotCarriesPermissionBitsTimeAndUserAttributes) {
  const fs::path path = file("f.txt");
  // 04755 carries the set-user-ID bit above the nine permission bits. The snapshot is expected to
  // hold 0755, so that bit must be dropped.
  ASSERT_EQ(::chmod(path.c_str(), 04755), 0);
  // Eight bytes with a NUL in the middle; the explicit length keeps std::string from stopping at
  // it. A reader that treated values as C strings would return only "red".
  setAttribute(path, "user.com.example.tag", std::string("red\0blue", 8));
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time. 250000000 ns is a quarter of a second, which a double holds exactly next to
  // 1700000000, so the expected value is 1700000000.25.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  const ImportFingerprint fingerprint = ImportFingerprint::of(path, ImportSourceSystem::real());
  const ImportSourceMetadata snapshot = ImportSourceMetadata::read(path, fingerprint);
  EXPECT_EQ(snapshot.mode, 0755);
  EXPECT_DOUBLE_EQ(snapshot.modified, 1700000000.25);
  ASSERT_EQ(snapshot.xattrs.size(), 1u) << "only the user namespace, without its prefix";
  EXPECT_EQ(decodeBase64(snapshot.xattrs.at("com.example.tag")),
            (Bytes{'r', 'e', 'd', 0, 'b', 'l', 'u', 'e'}));
}

// Changes size, time and mode in turn on three files, to show which of them count as a change
// between the fingerprint and the read.
TEST_F(ImportSourceTest, SnapshotRefusesAnItemThatChangedSinceItsFingerprint) {
  const fs::path path = file("photo.jpg", "first");
  const ImportFingerprint fingerprint = ImportFingerprint::of(path, ImportSourceSystem::real());
  const std::string changed = "photo.jpg changed during import. Cancel and import it again.";

  // The text grows from 5 to 14 bytes, so the sizes differ even if both writes got the same
  // timestamp.
  testing::writeFile(path, "longer content", 0644);
  EXPECT_KESSA_FAILURE(ImportSourceMetadata::read(path, fingerprint), KessaFailure::kConflict,
                       changed);

  const fs::path other = file("other.jpg", "same");
  const ImportFingerprint otherFingerprint =
      ImportFingerprint::of(other, ImportSourceSystem::real());
  // Here the content and size stay the same and only the modification time moves, so the time
  // alone must be enough for a conflict.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  EXPECT_KESSA_FAILURE(ImportSourceMetadata::read(other, otherFingerprint), KessaFailure::kConflict,
                       "other.jpg changed during import. Cancel and import it again.");

  // A change of permissions alone moves only the change time: not a change of the item.
  const fs::path modeOnly = file("mode.txt");
  const ImportFingerprint before = ImportFingerprint::of(modeOnly, ImportSourceSystem::real());
  ASSERT_EQ(::chmod(modeOnly.c_str(), 0600), 0);
  // The mode comes from the moment of the read, not of the fingerprint: the file was written as
  // 0644 and the snapshot must say 0600.
  EXPECT_EQ(ImportSourceMetadata::read(modeOnly, before).mode, 0600);
}

// The oversized attributes exist only in the posed system. The file itself is never touched after
// its fingerprint, so a failure here comes from the attributes and not from the check for changes.
TEST_F(ImportSourceTest, AttributesBeyondTheLimitsOrUnreadableFail) {
  const fs::path path = file("big.bin");
  const ImportFingerprint fingerprint = ImportFingerprint::of(path, ImportSourceSystem::real());
  struct Case {
    const char* name;
    std::map<std::string, std::string> attributes;
    std::optional<KessaFailure::Status> status;  // none: accepted
    const char* message;
  };
  // The limit is 131072 bytes. 131073 is one byte over it; 70000 twice makes 140000, though each
  // value alone would fit; the long name comes to 131078 with "user." and its closing NUL. The
  // accepted 60000 bytes become 80000 characters of Base64, which leaves room for the JSON around
  // them.
  const std::vector<Case> cases = {
      // Its Base64 text alone is 131072 characters, so its JSON is over the limit.
      {"one value of 96 KiB",
       {{"user.a", std::string(98304, 'v')}},
       KessaFailure::kTooLarge,
       kTooLarge},
      {"one value over 128 KiB",
       {{"user.a", std::string(131073, 'v')}},
       KessaFailure::kTooLarge,
       kTooLarge},
      {"values over 128 KiB together",
       {{"user.a", std::string(70000, 'v')}, {"user.b", std::string(70000, 'v')}},
       KessaFailure::kTooLarge,
       kTooLarge},
      {"a name list over 128 KiB",
       {{"user." + std::string(131072, 'n'), "v"}},
       KessaFailure::kTooLarge,
       kTooLarge},
      {"a name that is not UTF-8",
       {{"user.\xff\xfe", "v"}},
       KessaFailure::kInvalidData,
       "The file has an unsupported extended attribute name."},
      {"values within the limit", {{"user.a", std::string(60000, 'v')}}, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PosedSystem system;
    system.attributes = c.attributes;
    // Only the accepted case has no status, and its null message is not used on this branch.
    if (!c.status) {
      EXPECT_EQ(ImportSourceMetadata::read(path, fingerprint, system).xattrs.size(), 1u);
    } else {
      EXPECT_KESSA_FAILURE(ImportSourceMetadata::read(path, fingerprint, system), *c.status,
                           c.message);
    }
  }
}

// An attribute can be listed and gone before its value is read. One such loss must be survived by
// reading again, while a loss that never ends must become a failure and not an endless loop.
TEST_F(ImportSourceTest, AttributesThatVanishWhileReadAreReadAgainThreeTimesAtMost) {
  const fs::path path = file("busy.txt");
  const ImportFingerprint fingerprint = ImportFingerprint::of(path, ImportSourceSystem::real());
  PosedSystem system;
  system.attributes = std::map<std::string, std::string>{{"user.a", "1"}};
  int reads = 0;
  // The count is 1 at the first read, which fails with ENODATA; later reads find the value. "MQ=="
  // is the Base64 of "1", stored under "a" without the "user." prefix.
  system.vanish = [&] { return ++reads == 1; };
  EXPECT_EQ(ImportSourceMetadata::read(path, fingerprint, system).xattrs.at("a"), "MQ==");

  system.vanish = [] { return true; };
  EXPECT_KESSA_FAILURE(ImportSourceMetadata::read(path, fingerprint, system),
                       KessaFailure::kConflict,
                       "The file's attributes are changing. Retry after it finishes saving.");
}

TEST_F(ImportSourceTest, DatesTheJournalRefusesFailTheSnapshot) {
  const fs::path path = file("old.txt");
  PosedSystem system;
  // One second before the start of 1601, which is -11644473600 in Unix time. The file's own
  // nanoseconds stay in place, but a fraction below one second cannot lift the time to the bound.
  system.poseStatus = [](struct stat& status) { status.st_mtim.tv_sec = -11644473601; };
  const UniqueFd opened(::open(path.c_str(), O_RDONLY));
  // The fingerprint is made from the same altered status that the read will see. One taken from
  // the true status would differ from it, and the read would end in a conflict before the date was
  // judged.
  const ImportFingerprint posed = ImportFingerprint::of(system.fstat(opened.get()), "old.txt");
  EXPECT_KESSA_FAILURE(ImportSourceMetadata::read(path, posed, system), KessaFailure::kInvalidInput,
                       "Invalid modification date.");
}

// Creates the files out of order, so the expected order has to come from the scan. A folder is
// followed by its own contents before its next sibling, and a hidden file is listed like the
// others.
TEST_F(ImportSourceTest, ScanOrdersByCanonicalNamesDepthFirst) {
  file("tree/beta/z");
  file("tree/alpha.txt");
  file("tree/Zed");
  file("tree/.hidden");
  // The literal is split because "a" is a hexadecimal digit: written in one piece, it would be
  // taken into the escape before it. The "b" below is split off for the same reason.
  file(
      "tree/\xC3\xA9"
      "a");  // é as one code point
  file(
      "tree/e\xCC\x81"
      "b");  // é as e and a combining accent
  fs::create_directory(folder_ / "tree/empty");
  // The root comes first as the empty path. The two accented names show that canonical forms are
  // compared: by raw bytes the second, starting with a plain "e", would come before the first,
  // which starts with C3. Compared canonically both begin with the same letter, and "a" and "b"
  // decide.
  EXPECT_EQ(
      relatives(folder_ / "tree"),
      (std::vector<std::string>{"", "/.hidden", "/Zed", "/alpha.txt", "/beta", "/beta/z", "/empty",
                                "/\xC3\xA9"
                                "a",
                                "/e\xCC\x81"
                                "b"}));
  // A file given as the source is its own root, so it yields the same single empty path as the
  // empty folder below.
  EXPECT_EQ(relatives(file("single.txt")), (std::vector<std::string>{""}));
  fs::create_directory(folder_ / "bare");
  EXPECT_EQ(relatives(folder_ / "bare"), (std::vector<std::string>{""}));
}

// Puts one special item four levels below the root, next to ordinary content, so the scan has to
// fail for the whole tree instead of skipping the item.
TEST_F(ImportSourceTest, ScanFailsOnAnySpecialItemDeepInTheTree) {
  struct Case {
    const char* name;
    // Receives the full path at which the item is to be made; its parent folders already exist.
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link", [](const fs::path& p) { fs::create_symlink("/etc/hostname", p); }},
      {"socket",
       [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // Copies at most one byte less than the field holds, and the structure was zeroed above,
         // so the path always ends in a NUL. The temporary folder's path must be short enough to
         // fit, or the socket would be made under a cut name.
         std::strncpy(address.sun_path, p.c_str(), sizeof(address.sun_path) - 1);
         // Binding is what creates the socket's entry in the folder. The entry stays after the
         // descriptor is closed, so the scan finds it.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
         ::close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = folder_ / (std::string("tree-") + c.name);
    const fs::path deep = root / "a/b/c";
    fs::create_directories(deep);
    testing::writeFile(root / "a/ok.txt", "fine", 0644);
    c.make(deep / c.name);
    ImportSourceAccess access;
    EXPECT_KESSA_FAILURE(ImportScan::scan(root, access), KessaFailure::kInvalidInput,
                         std::string("Import supports files and folders. ") + c.name +
                             " is a link or special file.");
  }
  fs::create_symlink("/etc/hostname", folder_ / "alone");
  // When the source itself is a link, reading it gives ELOOP, the error open returns under
  // O_NOFOLLOW. An empty fingerprint is enough because that error, and not a conflict, is
  // expected.
  EXPECT_EQ(
      testing::errnoOf([&] { ImportSourceMetadata::read(folder_ / "alone", ImportFingerprint{}); }),
      ELOOP);
}

// The real bound is walked once (a few seconds under the sanitizers); the exact edge is shown
// with a small bound.
TEST_F(ImportSourceTest, ScanRefusesMoreThanOneHundredThousandItems) {
  const fs::path root = folder_ / "many";
  fs::create_directory(root);
  // The root folder counts as an item, so 100000 files make 100001, one over the bound. Each
  // descriptor is closed at the end of its turn; otherwise the process would run out of them.
  for (int i = 0; i < 100000; ++i) {
    const UniqueFd created(::open((root / std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  ImportSourceAccess access;
  EXPECT_KESSA_FAILURE(ImportScan::scan(root, access), KessaFailure::kTooLarge,
                       "Import up to 100,000 files and folders at a time.");

  const fs::path few = folder_ / "few";
  for (int i = 0; i < 4; ++i) file("few/" + std::to_string(i));
  ImportSourceAccess exact;
  // Four files and their folder are exactly the bound of 5 passed here, which is still accepted.
  // One more file makes six.
  EXPECT_EQ(ImportScan::scan(few, exact, ImportSourceSystem::real(), 5).size(), 5u);
  file("few/one-more");
  ImportSourceAccess over;
  // The message keeps its fixed figure of 100,000 even when a smaller bound is passed.
  EXPECT_KESSA_FAILURE(ImportScan::scan(few, over, ImportSourceSystem::real(), 5),
                       KessaFailure::kTooLarge,
                       "Import up to 100,000 files and folders at a time.");
}

// Cancels in two ways before the scan begins: directly on the access, and through a stop token
// handed to perform. Both must end in Cancelled and not in a partial list.
TEST_F(ImportSourceTest, ACancelledAccessStopsTheScan) {
  file("tree/a");
  ImportSourceAccess access;
  access.cancel();
  EXPECT_THROW(ImportScan::scan(folder_ / "tree", access), Cancelled);

  std::stop_source stop;
  stop.request_stop();
  ImportSourceAccess fresh;
  EXPECT_THROW(ImportSourceAccess::perform(
                   fresh, stop.get_token(),
                   [&](ImportSourceAccess& a) { return ImportScan::scan(folder_ / "tree", a); }),
               Cancelled);
  // The stop request must also have reached the access itself, since that is what the running work
  // looks at.
  EXPECT_TRUE(fresh.cancelled());
}

}  // namespace
}  // namespace kessa
