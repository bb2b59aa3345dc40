// The native session's checks and lock in this process, over real folders and a mount table
// file; the mount itself runs through the helper program in MountHelperTest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "native-smb/mount/MountTransport.h"
#include "native-smb/mount/NativeSession.h"
#include "platform/Json.h"
#include "tests/support/TemporaryDirectory.h"

namespace nativemount {
namespace {

namespace fs = std::filesystem;

// Prepares sessions over folders in a temporary directory and checks what NativeSession::prepare
// accepts, the exact words of its refusals, and which mount table rows the session then claims
// through owns(). SetUp leaves a state that prepare accepts; the refusal tests spoil one condition
// at a time and restore it before the next. The mount table and the list of filesystems are text
// files whose paths travel in system_, so a test changes what counts as mounted by rewriting a
// file. A second suite, without the fixture, checks how MountTransport picks the kernel's client
// or FUSE.
class NativeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(resource());
    fs::create_directories(target());
    // Sets the mode to exactly 0700 whatever the umask left, since prepare refuses folders that
    // others can read.
    fs::permissions(resource(), fs::perms::owner_all);
    fs::permissions(target(), fs::perms::owner_all);
    // The unnamed stream closes at the end of the statement, so the content is on disk before
    // prepare reads it. The slash in the name shows up later as the dash in the share
    // "Projects-2024".
    std::ofstream(resource() / "mount.json") << R"({"name":"Projects/2024","token":"t"})";
    ::chmod((resource() / "mount.json").c_str(), 0600);
    std::ofstream(table()) << "";
    system_.mountTable = table();
    // Lists fuse but not cifs, so sessions here choose FUSE whatever rights the test process has.
    std::ofstream(filesystems()) << "nodev\tsysfs\n\text4\nnodev\tfuse\n";
    system_.filesystems = filesystems();
  }

  fs::path resource() const { return folder_ / "private"; }
  fs::path target() const { return folder_ / "target"; }
  fs::path table() const { return folder_ / "mountinfo"; }
  fs::path filesystems() const { return folder_ / "filesystems"; }

  // Returns the refusal's text, or an empty string when prepare succeeds, so an unexpected success
  // also fails the comparison. A session prepared here is discarded before the call returns.
  std::string failureOf(const std::string& resource, const std::string& target) {
    try {
      NativeSession::prepare(resource, "drive-1", target, system_);
    } catch (const std::exception& failure) {
      return failure.what();
    }
    return "";
  }

  kessa::testing::TemporaryDirectory folder_;
  SystemMount system_;
};

TEST_F(NativeSessionTest, PreparesAPrivateSessionAndHoldsItsLock) {
  fs::create_directories(folder_ / "real");
  // The target is reached through a linked parent folder, so the session must report the resolved
  // path and not the one it was given.
  fs::create_symlink(folder_ / "real", folder_ / "linked");
  fs::create_directories(folder_ / "real" / "place");
  fs::permissions(folder_ / "real" / "place", fs::perms::owner_all);

  auto session =
      NativeSession::prepare(resource(), "drive-1", folder_ / "linked" / "place", system_);
  EXPECT_EQ(session->share(), "Projects-2024");
  // The expected path is made canonical as well, because the temporary directory may itself lie
  // behind a link.
  EXPECT_EQ(session->target(), fs::canonical(folder_ / "real") / "place");
  EXPECT_TRUE(std::regex_match(session->username(), std::regex("kessa-[0-9a-f]{32}")));
  EXPECT_EQ(fs::status(resource() / "native-session.lock").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  // The second attempt names another target but the same private folder, and is still refused: the
  // lock belongs to the private folder and holds even within one process.
  EXPECT_EQ(failureOf(resource(), target()), "native drive is already starting or stopping");
  EXPECT_FALSE(session->mounted());

  // close() gives up the lock while the session object still exists, which is why the next prepare
  // goes through.
  session->close();
  EXPECT_NO_THROW(NativeSession::prepare(resource(), "drive-1", target(), system_));
}

TEST_F(NativeSessionTest, RefusesUnsafePathsFoldersAndConfigurations) {
  // The paths are judged by their spelling: a relative one, one with a trailing slash and one with
  // a ".." part are refused, even where they lead to a usable folder. No refusal in this test may
  // keep the lock, or the prepare at its end would fail.
  EXPECT_EQ(failureOf("private", target()), "invalid native mount paths");
  EXPECT_EQ(failureOf(resource(), target().string() + "/"), "invalid native mount paths");
  EXPECT_EQ(failureOf(resource(), (folder_ / "a" / ".." / "target").string()),
            "invalid native mount paths");

  // Adds one bit to 0700, giving 0740: group read alone is enough for a refusal.
  fs::permissions(resource(), fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(failureOf(resource(), target()), "mount directories must be private");
  fs::permissions(resource(), fs::perms::owner_all);

  // A row in the form of the kernel's mountinfo, with the mount point before the dash and the
  // type, source and options after it. Its user name is not this session's, so the mount counts as
  // someone else's.
  std::ofstream(table()) << "500 1 0:77 / " << target().string()
                         << " rw - cifs //127.0.0.1/x rw,username=kessa-other\n";
  EXPECT_EQ(failureOf(resource(), target()), "mount location is already in use");
  std::ofstream(table()) << "";

  fs::permissions(target(), fs::perms::others_read, fs::perm_options::add);
  EXPECT_EQ(failureOf(resource(), target()), "mount location must be a private directory");
  fs::permissions(target(), fs::perms::owner_all);
  // A missing target gets the same answer as one with the wrong mode; prepare does not create it.
  EXPECT_EQ(failureOf(resource(), (folder_ / "absent").string()),
            "mount location must be a private directory");

  // A hidden file counts as content too, so a mount never covers it.
  std::ofstream(target() / ".hidden") << "x";
  EXPECT_EQ(failureOf(resource(), target()), "mount location is not empty");
  fs::remove(target() / ".hidden");

  const std::string again = " Mount the drive again from Varnex Kessa to write it anew.";
  // Valid JSON that is not an object gets the same message as text that is not JSON, while a name
  // of the wrong type is reported by its key.
  const struct {
    const char* content;
    std::string failure;
  } configurations[] = {
      {"[]", "mount.json is not a JSON object." + again},
      {"not json", "mount.json is not a JSON object." + again},
      {"{\"name\":7}", "mount.json's \"name\" is not a text." + again},
  };
  for (const auto& c : configurations) {
    std::ofstream(resource() / "mount.json") << c.content;
    EXPECT_EQ(failureOf(resource(), target()), c.failure) << c.content;
  }
  fs::remove(resource() / "mount.json");
  // The reason is taken from the C++ library for ENOENT, so the expected text follows the
  // platform's own wording.
  EXPECT_EQ(failureOf(resource(), target()),
            "mount.json cannot be read (" + std::generic_category().message(ENOENT) + ")." + again);
  // An object without a name is accepted, and the share falls back to the default name.
  std::ofstream(resource() / "mount.json") << "{}";
  EXPECT_EQ(NativeSession::prepare(resource(), "drive-1", target(), system_)->share(),
            "Varnex Kessa");
}

TEST_F(NativeSessionTest, OnlyTheKernelClientsRowOfThisUserPortAndShareIsThisSessionsMount) {
  auto session = NativeSession::prepare(resource(), "drive-1", target(), system_);
  // A row that owns() must accept: the session has no port yet, hence port=0. It is accepted as
  // cifs although this session's own transport is FUSE. Each check below alters one field of a
  // fresh copy, so a failure points at that field.
  kessa::MountTable::Entry row{0,
                               77,
                               session->target(),
                               "cifs",
                               "//127.0.0.1/Projects-2024",
                               "rw,vers=3.0,username=" + session->username() + ",port=0"};
  EXPECT_TRUE(session->owns(row));
  kessa::MountTable::Entry other = row;
  other.options = "rw,vers=3.0,username=kessa-00000000000000000000000000000000,port=0";
  EXPECT_FALSE(session->owns(other));
  other = row;
  other.type = "nfs";
  EXPECT_FALSE(session->owns(other));
  other = row;
  other.source = "//127.0.0.2/Projects-2024";
  EXPECT_FALSE(session->owns(other));
  other = row;
  other.mountPoint = folder_ / "elsewhere";
  EXPECT_FALSE(session->owns(other));
}

TEST(MountTransportTest, TheKernelClientOnlyWhereTheKernelHasItAndTheProcessMayMount) {
  using Kind = MountTransport::Kind;
  // The filesystem's name must match as a whole: "smb3", "cifsx" and "cif" do not stand for
  // "cifs". Without the right to mount, even a listed cifs leads to FUSE.
  const struct {
    const char* filesystems;
    bool mayMount;
    Kind expected;
  } cases[] = {
      {"nodev\tsysfs\nnodev\tcifs\n\text4\n", true, Kind::kernelSmb},
      {"nodev\tcifs", true, Kind::kernelSmb},  // no final line feed
      {"nodev\tcifs\n", false, Kind::fuse},    // an ordinary desktop user
      {"nodev\tsysfs\n\text4\nnodev\tfuse\n", true, Kind::fuse},
      {"nodev\tsmb3\nnodev\tcifsx\n\tcif\n", true, Kind::fuse},
      {"", true, Kind::fuse},  // a table that could not be read
  };
  for (const auto& item : cases) {
    EXPECT_EQ(MountTransport::choose(item.filesystems, item.mayMount), item.expected)
        << item.filesystems << " " << item.mayMount;
  }
  // These names are also the "transport" values in the session record, which the test of a dead
  // mount writes by hand.
  EXPECT_EQ(MountTransport::recordName(Kind::kernelSmb), "cifs");
  EXPECT_EQ(MountTransport::recordName(Kind::fuse), "fuse");
  // This machine's kernel has no SMB client: the helper mounts through FUSE here.
  if (MountTransport::choose("", true) == Kind::fuse) {
    // A list that cannot be opened counts as one without cifs, so the answer is FUSE and not an
    // error.
    EXPECT_EQ(MountTransport::ofThisProcess("/nonexistent/filesystems"), Kind::fuse);
  }
}

TEST_F(NativeSessionTest, AFuseRowIsThisSessionsOnlyWithItsSourceTypeTargetAndUser) {
  std::ofstream(resource() / "mount.json") << R"({"name":"Team 1, 50%"})";  // "Team 1- 50-"
  auto session = NativeSession::prepare(resource(), "drive-1", target(), system_);
  EXPECT_EQ(session->transport(), MountTransport::Kind::fuse);
  // The name "Team 1, 50%" first becomes the share "Team 1- 50-", then each space is written as
  // %20. The port is 0 because nothing is being served yet.
  EXPECT_EQ(session->fuseSource(), "//" + session->username() + "@127.0.0.1:0/Team%201-%2050-");
  const std::string user = "rw,user_id=" + std::to_string(::getuid()) + ",group_id=0";
  const kessa::MountTable::Entry row{
      0, 40, session->target(), "fuse.kessa", session->fuseSource(), user};
  EXPECT_TRUE(session->owns(row));
  // Each row differs from the accepted one in a single respect, down to a port of 1 in place of 0.
  const struct {
    const char* what;
    kessa::MountTable::Entry row;
  } others[] = {
      {"another subtype", {0, 40, row.mountPoint, "fuse.sshfs", row.source, user}},
      {"plain fuse", {0, 40, row.mountPoint, "fuse", row.source, user}},
      {"another source", {0, 40, row.mountPoint, "fuse.kessa", row.source + "x", user}},
      {"another port",
       {0, 40, row.mountPoint, "fuse.kessa",
        "//" + session->username() + "@127.0.0.1:1/Team%201-%2050-", user}},
      {"another target", {0, 40, folder_ / "elsewhere", "fuse.kessa", row.source, user}},
      {"another user", {0, 40, row.mountPoint, "fuse.kessa", row.source, "rw,user_id=65534"}},
  };
  for (const auto& other : others) EXPECT_FALSE(session->owns(other.row)) << other.what;
}

// A helper killed with -9 leaves its FUSE mount and its record: the next session for the same
// private folder detaches that mount (lazily) and goes on, while any other mount there still
// refuses the target.
TEST_F(NativeSessionTest, ADeadFuseMountOfThisFolderIsDetachedAndAnyOtherRefused) {
  const std::string user = "kessa-" + std::string(32, 'e');
  const std::string source = "//" + user + "@127.0.0.1:4455/Projects-2024";
  const std::string uid = std::to_string(::getuid());
  // The port, share and user name recorded here are the parts of `source`, so record and row
  // describe the same mount unless a case changes one of them.
  const auto writeRecord = [&](const std::string& transport) {
    std::ofstream(resource() / "native-session.json") << kessa::Json{
        {"drive", "drive-1"},
        {"pid", 1},
        {"port", 4455},
        {"share", "Projects-2024"},
        {"target", target().string()},
        {"transport", transport},
        {"username", user}}.dump();
    ::chmod((resource() / "native-session.json").c_str(), 0600);
  };
  // Rewrites the whole table, so it holds exactly one row at a time.
  const auto writeRow = [&](const std::string& type, const std::string& from,
                            const std::string& owner) {
    std::ofstream(table()) << "45 27 0:40 / " << target().string() << " rw,nosuid,nodev,relatime - "
                           << type << " " << from << " rw,user_id=" << owner << ",group_id=0\n";
  };
  // Detaching runs a test script in place of the system's program, and the environment variable
  // gives it the table's path.
  system_.fuseUnmountProgram = std::string(KESSA_MOUNT_FAKES) + "/fake-umount.py";
  ::setenv("FAKE_MOUNT_TABLE", table().c_str(), 1);

  writeRecord("fuse");
  // One mismatch with the record is enough to refuse: port 4456 against 4455, another subtype, or
  // another owner.
  const struct {
    const char* what;
    std::string type, from, owner;
  } foreign[] = {
      {"another source", "fuse.kessa", "//" + user + "@127.0.0.1:4456/Projects-2024", uid},
      {"another type", "fuse.sshfs", source, uid},
      {"another user", "fuse.kessa", source, "65534"},
  };
  for (const auto& item : foreign) {
    writeRow(item.type, item.from, item.owner);
    EXPECT_EQ(failureOf(resource(), target()), "mount location is already in use") << item.what;
  }
  // The row now matches in full, but the record names the other transport, so the mount is not
  // taken for a leftover.
  writeRecord("cifs");
  writeRow("fuse.kessa", source, uid);
  EXPECT_EQ(failureOf(resource(), target()), "mount location is already in use");
  // Without a record, nothing ties the row to this folder, and the target stays refused.
  fs::remove(resource() / "native-session.json");
  EXPECT_EQ(failureOf(resource(), target()), "mount location is already in use");

  // The matching row is still in the table, so restoring the record completes the pair and prepare
  // may detach the mount.
  writeRecord("fuse");
  auto session = NativeSession::prepare(resource(), "drive-1", target(), system_);
  std::ifstream left(table());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), "");
  // The record goes together with the mount, so it cannot vouch for a later one.
  EXPECT_FALSE(fs::exists(resource() / "native-session.json"));
  ::unsetenv("FAKE_MOUNT_TABLE");
}

}  // namespace
}  // namespace nativemount
