// A content region made here and adopted through a second descriptor, as the other process
// adopts it: the bytes one mapping writes are the other's, neither can resize it, and adopt
// refuses every descriptor that is not a region sealed so with a whole number of slots.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "platform/ContentRegion.h"

namespace kessa {
namespace {

constexpr std::size_t kSlotBytes = 4096;

UniqueFd copyOf(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

TEST(ContentRegionTest, TwoProcessesSeeOneAnothersBytesAndNeitherCanResizeIt) {
  ContentRegion made = ContentRegion::create(3, kSlotBytes);
  ASSERT_EQ(made.slots(), 3u);
  ASSERT_EQ(made.slot(2).size(), kSlotBytes);
  EXPECT_EQ(made.slot(1)[0], 0);
  made.slot(1)[7] = 0x5A;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other process: adopts its own descriptor, reads the maker's byte, answers in slot 2.
    try {
      ContentRegion adopted = ContentRegion::adopt(copyOf(made.fd()), kSlotBytes, 4);
      if (adopted.slots() != 3 || adopted.slot(1)[7] != 0x5A) ::_exit(2);
      adopted.slot(2)[kSlotBytes - 1] = 0xA5;
      // Neither shrinking nor growing is allowed.
      if (::ftruncate(adopted.fd(), 0) == 0 || errno != EPERM) ::_exit(3);
      if (::ftruncate(adopted.fd(), 4 * kSlotBytes) == 0 || errno != EPERM) ::_exit(4);
      ::_exit(0);
    } catch (...) {
      ::_exit(5);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(made.slot(2)[kSlotBytes - 1], 0xA5);
  EXPECT_NE(::fcntl(made.fd(), F_GETFD) & FD_CLOEXEC, 0) << "the region leaks into every child";
}

TEST(ContentRegionTest, AdoptRefusesAllButASealedRegionOfWholeSlots) {
  const auto memoryFile = [](std::size_t size, int seals) {
    UniqueFd fd(::memfd_create("test-region", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
    if (seals != 0) {
      EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
    }
    return fd;
  };
  constexpr int kFixed = F_SEAL_SHRINK | F_SEAL_GROW;
  struct Case {
    const char* name;
    std::function<UniqueFd()> descriptor;
  };
  const Case cases[] = {
      {"a pipe",
       [] {
         int ends[2];
         EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
         ::close(ends[1]);
         return UniqueFd(ends[0]);
       }},
      {"a file", [] { return UniqueFd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC)); }},
      {"no descriptor", [] { return UniqueFd(); }},
      {"a memory file that may shrink", [&] { return memoryFile(kSlotBytes, F_SEAL_GROW); }},
      {"a memory file that may grow", [&] { return memoryFile(kSlotBytes, F_SEAL_SHRINK); }},
      {"no seals at all", [&] { return memoryFile(kSlotBytes, 0); }},
      {"no slot", [&] { return memoryFile(0, kFixed); }},
      {"part of a slot", [&] { return memoryFile(kSlotBytes + 1, kFixed); }},
      {"more slots than allowed", [&] { return memoryFile(5 * kSlotBytes, kFixed); }},
  };
  for (const Case& each : cases) {
    EXPECT_THROW(ContentRegion::adopt(each.descriptor(), kSlotBytes, 4), std::invalid_argument)
        << each.name;
  }
  EXPECT_EQ(ContentRegion::adopt(memoryFile(4 * kSlotBytes, kFixed), kSlotBytes, 4).slots(), 4u);
  EXPECT_THROW(ContentRegion::create(0, kSlotBytes), std::invalid_argument);
}

}  // namespace
}  // namespace kessa
