// The kernel's pages of files in the mounted folder, read through the kernel's cache of the real
// helper and host over the service double: an unchanged file keeps its pages from one open to
// the next, and every change the drive learns of (a remote change, a write through another
// descriptor, a truncation) drops the pages a later read would see, also through a descriptor
// held open since before the change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Json.h"
#include "tests/native-smb/fuse/MountedDriveFixture.h"
#include "tests/support/Eventually.h"

namespace nativemount {
namespace {

using kessa::Json;
namespace fs = std::filesystem;

constexpr std::size_t kSize = 256 * 1024;

// Closes the descriptor it holds.
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

std::string readAll(int fd) {
  std::string content;
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0) throw std::system_error(errno, std::generic_category(), "pread");
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

std::string contentOf(const fs::path& file) {
  const Descriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (opened.fd < 0) throw std::system_error(errno, std::generic_category(), "open");
  return readAll(opened.fd);
}

// How many of the first `length` bytes' pages of `file` the kernel holds in its cache now.
std::size_t residentPages(const fs::path& file, std::size_t length) {
  const Descriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (opened.fd < 0) throw std::system_error(errno, std::generic_category(), "open");
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, opened.fd, 0);
  if (mapped == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((length + page - 1) / page);
  const int result = ::mincore(mapped, length, resident.data());
  ::munmap(mapped, length);
  if (result != 0) throw std::system_error(errno, std::generic_category(), "mincore");
  std::size_t count = 0;
  for (const unsigned char each : resident) count += each & 1;
  return count;
}

class PageCacheTest : public testing::MountedDriveFixture {
 protected:
  // Writes `bytes` at `offset` of the service's file at `path`, as another device would.
  void writeRemotely(const std::string& path, std::int64_t offset, const std::string& bytes) {
    const Json entry = model().entry(drive_, path);
    model().writeContent({{"drive", drive_},
                          {"path", path},
                          {"expected", entry.at("head").get<std::string>()},
                          {"offset", std::to_string(offset)}},
                         kessa::bytesOf(bytes));
  }
  void truncateRemotely(const std::string& path, std::int64_t length) {
    const Json entry = model().entry(drive_, path);
    model().call(
        "truncate",
        Json{{"drive", drive_}, {"path", path}, {"expected", entry.at("head")}, {"length", length}},
        harness_.service().token(), {});
  }
};

TEST_F(PageCacheTest, AnUnchangedFileKeepsItsPagesFromOneOpenToTheNext) {
  const std::string content(kSize, 'k');
  model().addFile(drive_, "/kept.bin", kessa::bytesOf(content));
  auto helper = mounted();
  ASSERT_NE(port_, 0);
  const std::size_t pages = kSize / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // A notice of some other change may drop them once; an unchanged file keeps them again.
  EXPECT_TRUE(kessa::testing::eventually([&] {
    return contentOf(at("/kept.bin")) == content && residentPages(at("/kept.bin"), kSize) == pages;
  })) << "the pages of an unchanged file were dropped at every open";
}

TEST_F(PageCacheTest, EveryChangeDropsThePagesALaterReadWouldSee) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
    std::string expected;
  };
  const std::string before(kSize, 'a');
  const Case cases[] = {
      {"remote change, same size",
       [this](const std::string& path) { writeRemotely(path, 0, std::string(kSize, 'b')); },
       std::string(kSize, 'b')},
      {"remote change, longer",
       [this](const std::string& path) {
         writeRemotely(path, kSize - 4096, std::string(8192, 'c'));
       },
       std::string(kSize - 4096, 'a') + std::string(8192, 'c')},
      {"remote truncation", [this](const std::string& path) { truncateRemotely(path, 5000); },
       std::string(5000, 'a')},
      {"write through another descriptor",
       [this](const std::string& path) {
         const Descriptor writer(::open(at(path).c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_GE(writer.fd, 0);
         const std::string bytes(4096, 'd');
         ASSERT_EQ(::pwrite(writer.fd, bytes.data(), bytes.size(), 8192), 4096);
       },
       std::string(8192, 'a') + std::string(4096, 'd') + std::string(kSize - 12288, 'a')},
      {"truncation to nothing and back",
       [this](const std::string& path) {
         ASSERT_EQ(::truncate(at(path).c_str(), 0), 0);
         ASSERT_EQ(::truncate(at(path).c_str(), kSize), 0);
       },
       std::string(kSize, '\0')},
      {"truncation through another descriptor",
       [this](const std::string& path) {
         const Descriptor writer(::open(at(path).c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_GE(writer.fd, 0);
         ASSERT_EQ(::ftruncate(writer.fd, 100), 0);
       },
       std::string(100, 'a')},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    model().addFile(drive_, "/file" + std::to_string(index), kessa::bytesOf(before));
  }
  auto helper = mounted();
  ASSERT_NE(port_, 0);
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    const std::string path = "/file" + std::to_string(index);
    // Read twice, so the pages are the kernel's, then held open across the change.
    ASSERT_EQ(contentOf(at(path)), before) << c.name;
    const Descriptor held(::open(at(path).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(held.fd, 0) << c.name;
    ASSERT_EQ(readAll(held.fd), before) << c.name;
    c.change(path);
    std::string seen;
    EXPECT_TRUE(kessa::testing::eventually([&] {
      seen = readAll(held.fd);
      return seen == c.expected && contentOf(at(path)) == c.expected;
    })) << c.name
        << ": read " << seen.size() << " bytes starting \"" << seen.substr(0, 8) << "\"";
  }
}

}  // namespace
}  // namespace nativemount
