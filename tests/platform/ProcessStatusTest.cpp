// What /proc says of real processes: this one runs, a child that ended unreaped is a zombie, and
// a reaped one is gone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ProcessStatus.h"
#include "tests/support/Eventually.h"

namespace kessa {
namespace {

using Life = ProcessStatus::Life;

TEST(ProcessStatusTest, ARunningProcessAZombieAndAReapedOneAreToldApart) {
  EXPECT_EQ(ProcessStatus::of(ProcessStatus::kProcesses, ::getpid()), Life::running);
  EXPECT_FALSE(ProcessStatus::mainThreadEnded(ProcessStatus::kProcesses, ::getpid()));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Until it is reaped, the child that ended stays listed as a zombie.
  EXPECT_TRUE(testing::eventually(
      [&] { return ProcessStatus::of(ProcessStatus::kProcesses, child) == Life::zombie; }));
  EXPECT_TRUE(ProcessStatus::mainThreadEnded(ProcessStatus::kProcesses, child));
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(ProcessStatus::of(ProcessStatus::kProcesses, child), Life::gone);
  EXPECT_TRUE(ProcessStatus::mainThreadEnded(ProcessStatus::kProcesses, child));
}

}  // namespace
}  // namespace kessa
