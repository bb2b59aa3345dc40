// The drive mounted as a folder through FUSE by the real mount helper and journal host over the
// service double: the mount the app recognises, the behaviour suite a third time (through the
// kernel), remote changes showing in the folder, names that cannot be served, the stops (SIGTERM
// and an outside unmount) and an ordinary user's mount.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/FuseConnection.h"
#include "platform/Json.h"
#include "platform/ProcessStatus.h"
#include "tests/native-smb/fuse/MountedDriveFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileBehaviourSuite.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/ThreadStacks.h"

namespace nativemount {
namespace {

using kessa::Json;
using kessa::testing::FileBehaviourTarget;
namespace fs = std::filesystem;

[[noreturn]] void failed(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void check(int result, const char* what) {
  if (result < 0) failed(what);
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) failed("opendir");
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

std::string contentOf(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) failed("open");
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      ::close(fd);
      failed("read");
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

// The suite's calls as the system calls a program makes in the mounted folder.
class MountedFolderTarget final : public FileBehaviourTarget {
 public:
  explicit MountedFolderTarget(fs::path root) : root_(std::move(root)) {}

  void create(const std::string& path, bool folder) override {
    if (folder) {
      check(::mkdir(at(path).c_str(), 0755), "mkdir");
      return;
    }
    const int fd = ::open(at(path).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    check(fd, "create");
    ::close(fd);
  }
  void write(const std::string& path, std::int64_t offset, const std::string& bytes) override {
    const int fd = ::open(at(path).c_str(), O_WRONLY | O_CLOEXEC);
    check(fd, "open");
    const ssize_t wrote = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    const int synced = ::fsync(fd);
    ::close(fd);
    check(static_cast<int>(wrote), "pwrite");
    check(synced, "fsync");
  }
  void truncate(const std::string& path, std::int64_t length) override {
    check(::truncate(at(path).c_str(), length), "truncate");
  }
  void rename(const std::string& from, const std::string& to, bool replace) override {
    check(::renameat2(AT_FDCWD, at(from).c_str(), AT_FDCWD, at(to).c_str(),
                      replace ? 0 : RENAME_NOREPLACE),
          "rename");
  }
  void remove(const std::string& path) override {
    struct stat status {};
    check(::lstat(at(path).c_str(), &status), "lstat");
    check(S_ISDIR(status.st_mode) ? ::rmdir(at(path).c_str()) : ::unlink(at(path).c_str()),
          "remove");
  }
  std::vector<std::string> list(const std::string& path) override { return namesIn(at(path)); }
  std::string read(const std::string& path) override { return contentOf(at(path)); }
  std::string outcomeOf(std::exception_ptr failure) override {
    try {
      std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
      if (error.code() == std::errc::file_exists) return kExists;
      if (error.code() == std::errc::no_such_file_or_directory) return kNotFound;
      if (error.code() == std::errc::directory_not_empty) return kNotEmpty;
      return error.what();
    }
  }

 private:
  fs::path at(const std::string& path) const { return root_.string() + path; }
  fs::path root_;
};

class FuseMountTest : public testing::MountedDriveFixture {
 protected:
  Json record() const {
    std::ifstream file(folder_ / "native-session.json");
    return kessa::json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
  }
  std::vector<std::string> remoteNames(const std::string& folder = "/") {
    std::vector<std::string> listed;
    const Json children = model().call("list", Json{{"drive", drive_}, {"path", folder}},
                                       harness_.service().token(), {});
    for (const auto& child : children) listed.push_back(child.at("path"));
    std::sort(listed.begin(), listed.end());
    return listed;
  }
  // SIGTERM, then the orderly end of helper and host with the mount gone.
  void stopInOrder(kessa::testing::HelperProcess& helper) {
    helper.signal(SIGTERM);
    EXPECT_EQ(helper.wait(), 0) << helper.errorText();
    EXPECT_FALSE(testing::mountRowAt(target_)) << "still mounted";
    EXPECT_FALSE(testing::alive(hostPid_));
  }
};

TEST_F(FuseMountTest, TheMountIsOneTheAppRecognisesAndSigtermUnmountsIt) {
  auto helper = mounted();
  ASSERT_NE(port_, 0);
  const Json session = record();
  EXPECT_EQ(session["transport"], "fuse");
  EXPECT_EQ(session["port"], port_);
  const auto row = testing::mountRowAt(target_);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->type, "fuse.kessa");
  EXPECT_EQ(row->source, "//" + session["username"].get<std::string>() +
                             "@127.0.0.1:" + std::to_string(port_) + "/Work");
  EXPECT_NE(row->options.find("user_id=" + std::to_string(::getuid())), std::string::npos);
  EXPECT_EQ(row->options.find("allow_other"), std::string::npos);

  // The share is still served over SMB beside the folder.
  if (testing::smbclientInstalled()) {
    const auto listed =
        testing::smbclient(port_, "ls", "Work", session["username"].get<std::string>());
    EXPECT_EQ(listed.status, 0) << listed.output;
  }
  stopInOrder(*helper);
  EXPECT_FALSE(fs::exists(folder_ / "native-session.json"));
  EXPECT_TRUE(fs::is_empty(target_));
}

TEST_F(FuseMountTest, TheFileBehaviourSuitePassesThroughTheMountedFolderAndTheServiceEndsTheSame) {
  auto helper = mounted();
  ASSERT_NE(port_, 0);
  MountedFolderTarget target(target_);
  kessa::testing::runFileBehaviourSuite(target);
  ASSERT_TRUE(kessa::testing::eventually([&] {
    return remoteContent("/doc.txt") == "B" &&
           remoteNames() == std::vector<std::string>{"/doc.txt"};
  })) << "the queue did not finish";
  stopInOrder(*helper);
}

TEST_F(FuseMountTest, WhatTheFolderOffersBeyondTheSuite) {
  auto helper = mounted();
  ASSERT_NE(port_, 0);
  const std::string file = at("/notes.txt").string();

  // Appends land at the end, also through two descriptors.
  ASSERT_EQ(std::system(("echo x >> '" + file + "' && echo x >> '" + file + "'").c_str()), 0);
  EXPECT_EQ(contentOf(file), "x\nx\n");
  const int first = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const int second = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(::write(first, "1", 1), 1);
  EXPECT_EQ(::write(second, "2", 1), 1);
  ::close(first);
  ::close(second);
  EXPECT_EQ(contentOf(file), "x\nx\n12");

  // Named streams as user attributes; other namespaces hold nothing.
  EXPECT_EQ(::setxattr(file.c_str(), "user.tag", "red", 3, XATTR_CREATE), 0) << errno;
  EXPECT_EQ(::setxattr(file.c_str(), "user.tag", "blue", 4, XATTR_CREATE), -1);
  EXPECT_EQ(errno, EEXIST);
  char value[16] = {};
  EXPECT_EQ(::getxattr(file.c_str(), "user.tag", value, sizeof value), 3);
  EXPECT_EQ(std::string(value, 3), "red");
  char names[64] = {};
  EXPECT_EQ(::listxattr(file.c_str(), names, sizeof names), 9);
  EXPECT_EQ(std::string(names, 8), "user.tag");
  EXPECT_EQ(::getxattr(file.c_str(), "security.selinux", value, sizeof value), -1);
  EXPECT_EQ(errno, ENODATA);
  EXPECT_EQ(::setxattr(file.c_str(), "trusted.x", "1", 1, 0), -1);
  EXPECT_EQ(::removexattr(file.c_str(), "user.tag"), 0);
  EXPECT_EQ(::getxattr(file.c_str(), "user.tag", value, sizeof value), -1);
  EXPECT_EQ(errno, ENODATA);

  // What the drive cannot hold is refused as a file system without it refuses it.
  const struct {
    const char* what;
    int result;
    int error;
  } refusals[] = {
      {"symlink", ::symlink("notes.txt", at("/link").c_str()), EPERM},
      {"link", ::link(file.c_str(), at("/hard").c_str()), EPERM},
      {"fifo", ::mkfifo(at("/fifo").c_str(), 0644), EPERM},
      {"chown", ::chown(file.c_str(), 65534, 65534), EPERM},
      {"exchange",
       ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, at("/other").c_str(), RENAME_EXCHANGE),
       EINVAL},
      {"colon", ::mkdir(at("/a:b").c_str(), 0755), EINVAL},
  };
  for (const auto& refusal : refusals) {
    EXPECT_EQ(refusal.result, -1) << refusal.what;
  }
  errno = 0;
  ::symlink("notes.txt", at("/link").c_str());
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::chmod(file.c_str(), 0600), 0);  // accepted; the drive keeps the mode it reports
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(namesIn(target_), std::vector<std::string>{"notes.txt"});

  // A rename while the file is open: the descriptor keeps reading and writing it.
  ASSERT_EQ(::mkdir(at("/dir").c_str(), 0755), 0);
  ASSERT_TRUE(fs::copy_file(file, at("/dir/open.txt")));
  const int open = ::open(at("/dir/open.txt").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(open, 0);
  fs::rename(at("/dir"), at("/moved"));
  EXPECT_EQ(::pwrite(open, "X", 1, 0), 1);
  EXPECT_EQ(::fsync(open), 0);
  ::close(open);
  EXPECT_EQ(contentOf(at("/moved/open.txt")), "X\nx\n12");
  stopInOrder(*helper);
}

TEST_F(FuseMountTest, ServiceChangesShowInTheFolderAndUnservableNamesNever) {
  model().addFolder(drive_, "/old");
  model().addFile(drive_, "/old/gone.txt", kessa::bytesOf("bye"));
  // A name the adapter would read as a named stream: never served, named once in the helper's
  // log. Names no path can hold ("..", ".", "" and one with a NUL byte) are left out by the
  // journal host, which names each once, and the rest of their folders is served.
  model().addFile(drive_, "/a:b", kessa::bytesOf("stream?"));
  const std::vector<std::string> unservable = {"/..", "/.", "/old/", std::string("/nul\0x", 6)};
  for (const std::string& path : unservable) model().addFile(drive_, path, kessa::bytesOf("?"));
  auto helper = mounted();
  ASSERT_NE(port_, 0);
  EXPECT_EQ(namesIn(target_), std::vector<std::string>{"old"});
  EXPECT_EQ(namesIn(at("/old")), std::vector<std::string>{"gone.txt"});
  EXPECT_EQ(contentOf(at("/old/gone.txt")), "bye");

  // A process working in a mounted folder keeps it through the invalidation a change brings.
  const fs::path before = fs::current_path();
  fs::current_path(at("/old"));
  model().addFile(drive_, "/remote.txt", kessa::bytesOf("from elsewhere"));
  const auto added = std::chrono::steady_clock::now();
  const bool showed = kessa::testing::eventually([&] { return fs::exists(at("/remote.txt")); });
  char working[4096];
  const bool known = ::getcwd(working, sizeof working) != nullptr;
  fs::current_path(before);
  ASSERT_TRUE(showed) << "the service's file never showed";
  EXPECT_TRUE(known) << "the working folder lost its name: " << std::strerror(errno);
  std::printf("a service change showed after %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - added).count());
  EXPECT_EQ(contentOf(at("/remote.txt")), "from elsewhere");

  const Json gone = model().entry(drive_, "/old/gone.txt");
  model().call("delete",
               Json{{"drive", drive_}, {"path", "/old/gone.txt"}, {"expected", gone["head"]}},
               harness_.service().token(), {});
  ASSERT_TRUE(kessa::testing::eventually([&] { return namesIn(at("/old")).empty(); }))
      << "the file deleted at the service stayed";
  EXPECT_FALSE(fs::exists(at("/old/gone.txt")));
  EXPECT_EQ(namesIn(target_), (std::vector<std::string>{"old", "remote.txt"}));
  EXPECT_FALSE(fs::exists(at("/a:b")));
  stopInOrder(*helper);
  const std::string log = helper->errorText();
  EXPECT_EQ(log.find("\"a:b\""), log.rfind("\"a:b\"")) << log;  // once
  EXPECT_NE(log.find("cannot be served as a file name: \"a:b\""), std::string::npos) << log;
  for (const char* shown : {"/..", "/.", "/old/", "/nul\\x00x"}) {
    const std::string line = std::string("whose name cannot be a file name: \"") + shown + "\"";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;  // once, though listed again
  }
}

TEST_F(FuseMountTest, AnOutsideUnmountStopsTheHelperInOrderWithPendingChangesKept) {
  for (const std::string& route : {kessa::testing::FaultPlan::procedure("create"),
                                   std::string(kessa::testing::FaultPlan::kContentWrite)}) {
    harness_.service().inject(
        route,
        kessa::testing::Fault::error(503, "Busy.").repeated(kessa::testing::Fault::kEveryTime));
  }
  auto helper = mounted();
  ASSERT_NE(port_, 0);
  { std::ofstream(at("/kept.txt")) << "pending"; }
  const auto result = kessa::testing::runProgram({"/bin/fusermount3", "-u", target_.string()});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(helper->wait(), 0) << helper->errorText();
  EXPECT_FALSE(testing::alive(hostPid_));
  EXPECT_FALSE(testing::mountRowAt(target_));
  EXPECT_FALSE(fs::exists(folder_ / "native-session.json"));
  kessa::testing::RawDatabase database(journal());
  EXPECT_NE(database.text("SELECT count(*) FROM mutations WHERE state!='committed'"), "0");
}

// A helper killed while it tells the kernel of a remote change can leave a thread the kernel
// never lets end: the invalidation of a name waits for its folder, which a program's create
// holds while it waits for the killed helper. That thread keeps the helper's lock and its mount's
// connection, so the program's call never returns and no helper could mount the drive again.
// The next helper aborts the dead mount's connection: the create fails, the killed helper ends
// and the drive mounts. The stub host holds the create and tells of a change meanwhile.
TEST_F(FuseMountTest, AHelperKilledBehindACallInTheMountIsMountedOverAndTheCallEnds) {
  fs::create_directories(folder_ / "root");
  { std::ofstream(folder_ / "root" / "known.txt") << "known"; }
  const auto withStub = [&](const std::string& mode) {
    auto helper = std::make_unique<kessa::testing::HelperProcess>(
        std::vector<std::string>{KESSA_NATIVE_MOUNT_PROGRAM, KESSA_STUB_JOURNAL_HOST,
                                 folder_.string(), drive_, target_.string()},
        testing::kCredential + "\n",
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_.string(), "STUB_HOST_MODE=" + mode});
    if (const auto ready = testing::readyLineOf(*helper)) hostPid_ = ready->journalPid;
    return helper;
  };
  auto killed = withStub("hold-create");
  ASSERT_TRUE(testing::alive(hostPid_));
  const pid_t killedHost = hostPid_;
  // The name is known to the kernel and the helper, so the change invalidates it.
  struct stat known {};
  ASSERT_EQ(::stat(at("/known.txt").c_str(), &known), 0);
  const std::optional<kessa::MountTable::Entry> dead = testing::mountRowAt(target_);
  ASSERT_TRUE(dead);

  int createError = 0;
  std::thread creating([&] {
    const int fd = ::open(at("/new.txt").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    createError = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
  });
  // The helper's invalidation waits for the folder the create holds.
  const bool waited = kessa::testing::eventually(
      [&] { return kessa::testing::anyThreadWaitsIn(killed->pid(), "fuse_reverse_inval_entry"); },
      60);
  EXPECT_TRUE(waited) << "the helper's invalidation never waited for the folder";
  killed->signal(SIGKILL);
  ::kill(killedHost, SIGKILL);
  // The next helper tells a killed one from a live one by its main thread.
  EXPECT_TRUE(kessa::testing::eventually(
      [&] { return kessa::ProcessStatus::mainThreadEnded("/proc", killed->pid()); }));

  auto next = withStub("serve");
  const std::optional<kessa::MountTable::Entry> mountedAgain = testing::mountRowAt(target_);
  EXPECT_TRUE(mountedAgain && mountedAgain->source != dead->source)
      << (next->wait(), next->errorText());
  // A dead mount still there goes, so that nothing below waits for ever (its device number may
  // be the new mount's, its source never is).
  if (const auto left = testing::mountRowAt(target_); left && left->source == dead->source) {
    kessa::FuseConnection::abort(kessa::FuseConnection::kConnections, dead->major, dead->minor);
  }
  creating.join();
  EXPECT_NE(createError, 0);
  EXPECT_EQ(killed->wait(60), 128 + SIGKILL);
  if (waited) {
    next->signal(SIGTERM);
    EXPECT_EQ(next->wait(), 0) << next->errorText();
  }
}

// An ordinary desktop user mounts through the setuid fusermount3, which needs a FUSE device
// that user may open. The user's folders must be its own and every folder above them reachable
// (a 0700 folder above the mount point makes fusermount3 refuse). Without allow_other, not even
// root reaches the user's mount.
TEST_F(FuseMountTest, AnOrdinaryUserMountsThroughFusermount) {
  constexpr uid_t kUser = 65534;
  const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  const bool reachable = [&] {
    if (device < 0) return false;
    ::close(device);
    const std::string probe =
        "setpriv --reuid=65534 --regid=65534 --clear-groups "
        "sh -c 'exec 3<>/dev/fuse' 2>/dev/null";
    return std::system(probe.c_str()) == 0;
  }();
  if (!reachable) {
    struct stat node {};
    ::stat("/dev/fuse", &node);
    GTEST_SKIP() << "/dev/fuse cannot be opened by uid 65534 here (mode " << std::oct
                 << (node.st_mode & 0777) << ")";
  }
  for (fs::path folder = harness_.folder(); folder != folder.root_path();
       folder = folder.parent_path()) {
    fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  }
  fs::permissions(harness_.folder() / "Mounts", fs::perms::others_exec, fs::perm_options::add);
  for (const fs::path& owned : {folder_, folder_ / "mount.json", target_, runtime_}) {
    ASSERT_EQ(::chown(owned.c_str(), kUser, kUser), 0) << owned;
  }
  kessa::testing::HelperProcess helper(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KESSA_NATIVE_MOUNT_PROGRAM,
       KESSA_JOURNAL_HOST, folder_.string(), drive_, target_.string()},
      testing::kCredential + "\n", {"XDG_RUNTIME_DIR=" + runtime_.string()});
  ASSERT_TRUE(testing::readyLineOf(helper));
  const auto row = testing::mountRowAt(target_);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->type, "fuse.kessa");
  EXPECT_NE(row->options.find("user_id=65534"), std::string::npos) << row->options;
  const auto listed = kessa::testing::runProgram(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "ls", target_.string()});
  EXPECT_EQ(listed.status, 0) << listed.output;
  struct stat status {};
  EXPECT_EQ(::stat((target_ / "x").c_str(), &status), -1);
  EXPECT_EQ(errno, EACCES);  // root is not the mounting user
  helper.signal(SIGTERM);
  EXPECT_EQ(helper.wait(), 0) << helper.errorText();
  EXPECT_FALSE(testing::mountRowAt(target_));
}

}  // namespace
}  // namespace nativemount
