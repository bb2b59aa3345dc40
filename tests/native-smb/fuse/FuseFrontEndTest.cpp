// What programs' file work costs in requests to the journal host through a real FUSE mount of
// the front end, over the helper's file system and the host's mount service on a real journal
// drive in this process (CountingHost): each step asks only for what changes or finds something,
// and the attributes the front end answers from its replies always show the latest change the
// drive learnt of, from this mount or from elsewhere. The front end's clock stands still, so
// what it keeps never expires during a step whatever the machine's load.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "native-smb/fuse/FuseFrontEnd.h"
#include "platform/Json.h"
#include "tests/native-smb/fuse/MountedDriveFixture.h"
#include "tests/native-smb/mount/CountedDriveTest.h"
#include "tests/support/Eventually.h"

namespace nativemount {
namespace {

namespace fs = std::filesystem;
using Requests = std::map<std::string, int>;

class FuseFrontEndTest : public testing::CountedDriveTest {
 protected:
  void SetUp() override {
    if (const auto why = testing::fuseUnavailable()) GTEST_SKIP() << *why;
    CountedDriveTest::SetUp();
    fs::create_directories(target_);
    front_.emplace(
        *files_, [](const std::string&) {}, frontClock_);
    front_->mount(target_, "//test@127.0.0.1/drive", "kessa");
  }
  void TearDown() override {
    while (testing::mountRowAt(target_)) {
      if (std::system(("/bin/fusermount3 -u -z '" + target_.string() + "'").c_str()) != 0) break;
    }
    front_.reset();
  }

  std::string at(const std::string& path) const { return target_.string() + path; }

  // Runs `step` and returns the requests it made; fails the test when a call of it failed.
  Requests costOf(const std::function<void()>& step) {
    host_->takeRequests();
    step();
    return host_->takeRequests();
  }

  static void check(bool succeeded, const std::string& call) {
    EXPECT_TRUE(succeeded) << call << ": " << std::strerror(errno);
  }

  struct stat statOf(const std::string& path) {
    struct stat status {};
    check(::stat(at(path).c_str(), &status) == 0, "stat " + path);
    return status;
  }

  // Writes `bytes` at `offset` of `path` through a descriptor of its own, then closes it.
  void writeAt(const std::string& path, const std::string& bytes, off_t offset, int flags = 0) {
    const int fd = ::open(at(path).c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    check(fd >= 0, "open " + path);
    check(::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size()),
          "pwrite " + path);
    check(::close(fd) == 0, "close " + path);
  }

  kessa::testing::ManualClock frontClock_;
  const fs::path target_ = harness_.folder() / "mounted";
  std::optional<fusefront::FuseFrontEnd> front_;
};

const std::string kPage(4096, 'p');

TEST_F(FuseFrontEndTest, EachStepAsksOnlyForWhatItChangesOrFinds) {
  const struct timespec dated[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  const struct {
    const char* step;
    std::function<void()> run;
    Requests requests;
  } cases[] = {
      {"mkdir",
       [&] { check(::mkdir(at("/made").c_str(), 0755) == 0, "mkdir"); },
       {{"stat", 1}, {"mkdir", 1}}},
      // The held write carries the close's sync.
      {"create, write and close",
       [&] { writeAt("/made/plain", kPage, 0, O_CREAT | O_EXCL); },
       {{"stat", 1}, {"create", 1}, {"write", 1}}},
      // As tar unpacks a file: its time, owner and mode set through the descriptor.
      {"create, write, futimens, fchown, fchmod and close",
       [&] {
         const int fd =
             ::open(at("/made/unpacked").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
         check(fd >= 0, "open");
         check(::write(fd, kPage.data(), kPage.size()) == 4096, "write");
         check(::futimens(fd, dated) == 0, "futimens");
         check(::fchown(fd, ::getuid(), ::getgid()) == 0, "fchown");
         check(::fchmod(fd, 0644) == 0, "fchmod");
         check(::close(fd) == 0, "close");
       },
       {{"stat", 1}, {"create", 1}, {"write", 1}, {"setModified", 1}, {"sync", 1}}},
      {"stat of the file and its folder",
       [&] {
         EXPECT_EQ(statOf("/made/unpacked").st_size, 4096);
         EXPECT_EQ(statOf("/made/unpacked").st_mtim.tv_sec, 1700000000);
         EXPECT_TRUE(S_ISDIR(statOf("/made").st_mode));
       },
       {}},
      {"open, read and close",
       [&] {
         const int fd = ::open(at("/made/plain").c_str(), O_RDONLY | O_CLOEXEC);
         check(fd >= 0, "open");
         char buffer[8192];
         EXPECT_EQ(::read(fd, buffer, sizeof buffer), 4096);
         struct stat status {};
         check(::fstat(fd, &status) == 0, "fstat");
         check(::close(fd) == 0, "close");
       },
       {{"open", 1}, {"read", 1}}},
      {"rename over a missing name",
       [&] { check(::rename(at("/made/plain").c_str(), at("/made/moved").c_str()) == 0, "mv"); },
       {{"stat", 1}, {"rename", 1}}},
      {"stat of what moved", [&] { EXPECT_EQ(statOf("/made/moved").st_size, 4096); }, {}},
      {"unlink",
       [&] { check(::unlink(at("/made/moved").c_str()) == 0, "unlink"); },
       {{"remove", 1}}},
      // As a safe save or SQLite makes a name durable: the folder's sync reaches the journal.
      {"fsync of the folder",
       [&] {
         const int fd = ::open(at("/made").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         check(fd >= 0, "open");
         check(::fsync(fd) == 0, "fsync");
         check(::close(fd) == 0, "close");
       },
       {{"list", 1}, {"open", 1}, {"sync", 1}}},
      {"list with attributes",
       [&] {
         DIR* folder = ::opendir(at("/made").c_str());
         check(folder != nullptr, "opendir");
         int entries = 0;
         while (const dirent* entry = ::readdir(folder)) entries += entry->d_name[0] != '.';
         ::closedir(folder);
         EXPECT_EQ(entries, 1);
       },
       {{"list", 1}}},
  };
  statOf("/");  // the mount's first look at its root
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_EQ(costOf(c.run), c.requests);
  }
}

// Each change is seen by the stat that follows it, though the stat before it was answered from
// what the front end kept: a change through this mount (another descriptor, a truncation, a
// time) and a change at the service the drive learnt of, as the helper passes it on.
TEST_F(FuseFrontEndTest, EveryChangeTheDriveLearnsOfShowsInTheNextStat) {
  const struct {
    const char* change;
    std::function<void(const std::string&)> make;
    off_t size;
    time_t modified;
  } cases[] = {
      {"a write through another descriptor",
       [&](const std::string& path) { writeAt(path, "tail", 4096); }, 4100, 0},
      {"a truncation by path",
       [&](const std::string& path) { check(::truncate(at(path).c_str(), 10) == 0, "truncate"); },
       10, 0},
      {"a time set by path",
       [&](const std::string& path) {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
         check(::utimensat(AT_FDCWD, at(path).c_str(), times, 0) == 0, "utimensat");
       },
       4096, 1600000000},
      {"a longer file at the service",
       [&](const std::string& path) {
         // Uploaded and its receipt kept first, so the service's file is the one the drive
         // shows.
         ASSERT_TRUE(
             kessa::testing::eventually([&] { return drive_->status().remotelyCommitted(); }));
         const kessa::Json entry = model().entry(driveId_, path);
         model().writeContent({{"drive", driveId_},
                               {"path", path},
                               {"expected", entry.at("head").get<std::string>()},
                               {"offset", "4096"}},
                              kessa::bytesOf(std::string(904, 'r')));
         drive_->remoteDidChange();
         front_->invalidateAll();
       },
       5000, 0},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const std::string path = "/changed-" + std::to_string(index++);
    writeAt(path, kPage, 0, O_CREAT | O_EXCL);
    // Held open across the change, so its node stays known to the kernel and the front end.
    const int held = ::open(at(path).c_str(), O_RDONLY | O_CLOEXEC);
    check(held >= 0, "open");
    EXPECT_EQ(statOf(path).st_size, 4096);
    EXPECT_EQ(costOf([&] { EXPECT_EQ(statOf(path).st_size, 4096); }), Requests{})
        << "an unchanged file was asked for again";
    c.make(path);
    struct stat through {};
    check(::fstat(held, &through) == 0, "fstat");
    for (const struct stat& after : {through, statOf(path)}) {
      EXPECT_EQ(after.st_size, c.size);
      if (c.modified != 0) {
        EXPECT_EQ(after.st_mtim.tv_sec, c.modified);
      }
    }
    ::close(held);
  }
}

}  // namespace
}  // namespace nativemount
