// A full disk under a mounted drive: the drive's private folder is a tmpfs of its own of 20 MiB,
// and the mounted folder is filled with files of 1 MiB, each written and fsynced, while the
// service holds the first upload, so that the journal's pending changes fill the disk, until a
// write fails. The failure must be ENOSPC and refuse only what needs room: every acknowledged
// file reads back whole, and so does a file read for the first time from the service, whose
// bytes the range caches on that disk cannot keep; the folder lists, a file can be deleted, and
// once the service answers, the uploads go on until the journal is empty, with no more room than
// the disk has. Growing the tmpfs to 60 MiB, a write succeeds in the same helper and host, without
// a restart. Skips where FUSE cannot be used or a tmpfs cannot be mounted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "tests/native-smb/fuse/MountedDriveFixture.h"
#include "tests/service/FaultGate.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/RawDatabase.h"

namespace nativemount {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 1 << 20;
// Far more than the tmpfs holds: the loop ends at the first refused write well before.
constexpr int kMostFiles = 60;

std::string contentOf(int file) {
  const kessa::Bytes bytes =
      kessa::testing::pattern(0, kFileBytes, static_cast<std::uint8_t>(file * 7 + 1));
  return {bytes.begin(), bytes.end()};
}

// Writes `content` to a new file at `path` and fsyncs it: 0 when both succeeded and the file was
// closed, else the errno of the first call that failed.
int writeSynced(const fs::path& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = 0;
  for (std::size_t done = 0; done < content.size() && error == 0;) {
    const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote < 0) {
      error = errno;
    } else {
      done += static_cast<std::size_t>(wrote);
    }
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

class FullDiskTest : public testing::MountedDriveFixture {
 protected:
  void SetUp() override {
    if (const auto why = testing::fuseUnavailable()) GTEST_SKIP() << *why;
    fs::create_directories(folder_);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=20m,mode=0700") != 0) {
      GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    tmpfs_ = true;
    testing::MountedDriveFixture::SetUp();
  }
  void TearDown() override {
    testing::MountedDriveFixture::TearDown();
    if (tmpfs_) ::umount2(folder_.c_str(), MNT_DETACH);
  }

  void grow() {
    ASSERT_EQ(::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, "size=60m,mode=0700"), 0)
        << std::strerror(errno);
  }
  std::string pending() {
    return kessa::testing::RawDatabase(journal()).text(
        "SELECT count(*) FROM mutations WHERE state!='committed'");
  }

  bool tmpfs_ = false;
};

TEST_F(FullDiskTest, AFullDiskRefusesOnlyWritesAndEverythingGoesOnOnceThereIsRoom) {
  // A file only the service holds, read first while the disk is full: the range caches, on the
  // same disk, cannot keep it, which must not fail the read.
  model().addFile(drive_, "/remote", kessa::bytesOf(contentOf(98)));
  auto helper = mounted();
  ASSERT_NE(port_, 0) << helper->errorText();
  const auto gate = std::make_shared<kessa::testing::FaultGate>();
  harness_.service().inject(kessa::testing::FaultPlan::procedure("create"),
                            kessa::testing::Fault::heldAt(gate));
  std::set<int> acknowledged;
  int refused = 0;
  for (int file = 0; file < kMostFiles && refused == 0; ++file) {
    const int error = writeSynced(at("/f" + std::to_string(file)), contentOf(file));
    if (error == 0) {
      acknowledged.insert(file);
    } else {
      refused = error;
    }
  }
  ASSERT_EQ(refused, ENOSPC) << "the disk never filled, or a write failed otherwise";
  ASSERT_GE(acknowledged.size(), 2u);

  // The disk is still full.
  EXPECT_TRUE(kessa::testing::readFile(at("/remote")) == contentOf(98));
  for (int file : acknowledged) {
    EXPECT_TRUE(kessa::testing::readFile(at("/f" + std::to_string(file))) == contentOf(file))
        << "file " << file;
  }
  std::set<std::string> listed;
  for (const auto& item : fs::directory_iterator(target_)) {
    listed.insert(item.path().filename().string());
  }
  for (int file : acknowledged) EXPECT_EQ(listed.count("f" + std::to_string(file)), 1u) << file;
  const int removed = *acknowledged.rbegin();
  EXPECT_EQ(::unlink(at("/f" + std::to_string(removed)).c_str()), 0) << std::strerror(errno);
  acknowledged.erase(removed);
  gate->open();

  EXPECT_TRUE(kessa::testing::eventually([&] { return pending() == "0"; }, 120))
      << pending() << " changes are still pending\n"
      << helper->errorText();
  for (int file : acknowledged) {
    EXPECT_TRUE(remoteContent("/f" + std::to_string(file)) == contentOf(file)) << "file " << file;
  }
  EXPECT_EQ(remoteContent("/f" + std::to_string(removed)), "");

  grow();
  EXPECT_EQ(writeSynced(at("/after"), contentOf(99)), 0);
  EXPECT_TRUE(kessa::testing::readFile(at("/after")) == contentOf(99));
  EXPECT_TRUE(
      kessa::testing::eventually([&] { return remoteContent("/after") == contentOf(99); }, 240));
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(), 0) << helper->errorText();
}

}  // namespace
}  // namespace nativemount
