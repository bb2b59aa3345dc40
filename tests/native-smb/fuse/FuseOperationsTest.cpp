// What the FUSE front end answers for the names and times programs give it, through a real mount
// of the helper and journal host over the service double: names longer than the drive holds,
// names in decomposed Unicode beside their composed twins, and times outside what the drive
// keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "tests/native-smb/fuse/MountedDriveFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace nativemount {
namespace {

namespace fs = std::filesystem;

class FuseOperationsTest : public testing::MountedDriveFixture {
 protected:
  // The errno of `result` (0 when it succeeded).
  static int errorOf(int result) { return result < 0 ? errno : 0; }

  int create(const std::string& path) {
    const int fd = ::open(at(path).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }
};

// A name over 255 bytes, or a path over 4096, is too long, as on a local file system, whatever
// the call: not an invalid argument.
TEST_F(FuseOperationsTest, NamesLongerThanTheDriveHoldsAreTooLong) {
  auto helper = mounted();
  ASSERT_NE(port_, 0);
  const std::string fits = "/" + std::string(255, 'a');
  const std::string tooLong = "/" + std::string(256, 'b');
  std::string accented = "/" + std::string(86, 'x');
  for (int count = 0; count < 85; ++count) accented += "\xC3\xA9";
  ASSERT_EQ(create(fits), 0);
  struct stat status {};
  const struct {
    const char* call;
    int error;
  } cases[] = {
      {"create", create(tooLong)},
      {"mkdir", errorOf(::mkdir(at(tooLong).c_str(), 0755))},
      {"stat", errorOf(::stat(at(tooLong).c_str(), &status))},
      {"rename", errorOf(::rename(at(fits).c_str(), at(tooLong).c_str()))},
      {"unlink", errorOf(::unlink(at(tooLong).c_str()))},
      {"create, 171 characters in 256 bytes", create(accented)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, ENAMETOOLONG) << c.call;
  EXPECT_EQ(::stat(at(fits).c_str(), &status), 0) << std::strerror(errno);
}

// A name written decomposed keeps its bytes, and its composed twin is another file: a folder of
// a Linux disk that holds both is copied whole.
TEST_F(FuseOperationsTest, DecomposedNamesKeepTheirBytesBesideTheirComposedTwins) {
  auto helper = mounted();
  ASSERT_NE(port_, 0);
  const std::string composed = "caf\xC3\xA9.txt";
  const std::string decomposed = "cafe\xCC\x81.txt";
  const fs::path local = harness_.folder() / "local";
  fs::create_directories(local);
  for (const auto& [name, content] :
       {std::pair{composed, "composed"}, {decomposed, "decomposed"}}) {
    std::ofstream(local / name) << content;
  }
  ASSERT_EQ(std::system(("cp -r '" + local.string() + "' '" + target_.string() + "/'").c_str()), 0);
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(at("/local"))) {
    listed.insert(entry.path().filename().string());
  }
  EXPECT_EQ(listed, (std::set<std::string>{composed, decomposed}));
  EXPECT_EQ(kessa::testing::readFile(at("/local/" + decomposed)), "decomposed");
  EXPECT_EQ(kessa::testing::readFile(at("/local/" + composed)), "composed");
  EXPECT_EQ(create("/local/" + decomposed), EEXIST);
  ASSERT_TRUE(kessa::testing::eventually([&] {
    return remoteContent("/local/" + decomposed) == "decomposed" &&
           remoteContent("/local/" + composed) == "composed";
  })) << "the two files did not reach the service under their own names";
}

// A time before 1601 or after 9999 is clamped to the earliest or latest the drive keeps, as
// Linux file systems clamp times outside their range; the earliest 64-bit time overflowed.
TEST_F(FuseOperationsTest, TimesOutsideWhatTheDriveKeepsAreClamped) {
  auto helper = mounted();
  ASSERT_NE(port_, 0);
  ASSERT_EQ(create("/dated"), 0);
  const struct {
    std::int64_t asked;
    std::int64_t kept;
  } cases[] = {
      {INT64_MIN, -11644473600},  // 1601-01-01
      {-20000000000, -11644473600}, {-11644473600, -11644473600},
      {1700000000, 1700000000},     {253402300799, 253402300799},  // 9999-12-31 23:59:59
      {INT64_MAX, 253402300799},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {c.asked, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("/dated").c_str(), times, 0), 0) << std::strerror(errno);
    struct stat status {};
    ASSERT_EQ(::stat(at("/dated").c_str(), &status), 0) << std::strerror(errno);
    EXPECT_EQ(status.st_mtim.tv_sec, c.kept);
    EXPECT_EQ(status.st_mtim.tv_nsec, 0);
  }
  ASSERT_TRUE(kessa::testing::eventually([&] {
    return model().entry(drive_, "/dated").at("modified").get<double>() == 253402300799.0;
  })) << "the service never took the clamped time";
  EXPECT_TRUE(testing::mountRowAt(target_)) << "the helper did not survive";
}

// A sparse file's holes take no blocks, as on a local file system (du, ls -s and copy programs
// read them): truncated to 4 GiB with a little written at each end, it holds 9 blocks of 512.
TEST_F(FuseOperationsTest, ASparseFileCountsOnlyTheBlocksWritten) {
  // The file stays a pending change: the service double would hold its 4 GiB in memory.
  harness_.service().inject(
      kessa::testing::FaultPlan::procedure("create"),
      kessa::testing::Fault::error(503, "Try later.").repeated(kessa::testing::Fault::kEveryTime));
  auto helper = mounted();
  ASSERT_NE(port_, 0);
  constexpr off_t kSize = off_t{4} << 30;
  const int fd = ::open(at("/sparse").c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string head(4096, 'h');
  EXPECT_EQ(::ftruncate(fd, kSize), 0) << std::strerror(errno);
  EXPECT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  EXPECT_EQ(::pwrite(fd, "tail tail!", 10, kSize - 10), 10);
  EXPECT_EQ(::close(fd), 0);
  struct stat status {};
  // Attributes the kernel kept from before the writes last a second at most.
  EXPECT_TRUE(kessa::testing::eventually([&] {
    return ::stat(at("/sparse").c_str(), &status) == 0 && status.st_blocks == 9;
  })) << status.st_blocks
      << " blocks";
  EXPECT_EQ(status.st_size, kSize);
}

}  // namespace
}  // namespace nativemount
