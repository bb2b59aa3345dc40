// The reaper with real children: many reaped by its one thread as they end, whether they end
// before or after they are handed over, a process that is no child left alone, and its thread
// joined when it goes while children still run, which stay the process's own to wait for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <vector>

#include "VarnexKessa/mount/ChildProcess.h"
#include "VarnexKessa/mount/ChildReaper.h"
#include "platform/UniqueFd.h"

namespace varnex {
namespace {

std::size_t threadsOfThisProcess() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A child that runs until the write end of `input` closes, then exits 0: cat meets the end.
pid_t childUntilClosed(int input) {
  const kessa::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  return ChildProcess::spawn("/bin/cat", {}, {input, null.get(), null.get()}, false);
}

struct Pipe {
  kessa::UniqueFd read;
  kessa::UniqueFd write;
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read.reset(ends[0]);
    write.reset(ends[1]);
  }
};

// True once `pid` is gone: no child of this process any more, reaped by someone.
bool reaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ChildReaperTest, ManyChildrenAreReapedByItsOneThreadAsTheyEnd) {
  ChildReaper reaper;
  const std::size_t threads = threadsOfThisProcess();
  Pipe pipe;
  std::vector<pid_t> children;
  for (int index = 0; index < 40; ++index) {
    children.push_back(childUntilClosed(pipe.read.get()));
    reaper.adopt(children.back());
  }
  EXPECT_EQ(reaper.waiting(), children.size());
  EXPECT_EQ(threadsOfThisProcess(), threads);
  pipe.write.reset();
  ASSERT_TRUE(reaper.waitUntilNoneWaiting(120));
  for (const pid_t pid : children) EXPECT_TRUE(reaped(pid)) << pid;
}

TEST(ChildReaperTest, EndedRunningAndForeignProcessesAreEachSettled) {
  struct Case {
    const char* name;
    bool endsBeforeAdoption;
    bool child;
  };
  const Case cases[] = {
      {"a child that ended before it was handed over", true, true},
      {"a child that ends after it was handed over", false, true},
      {"a process that is no child of this one", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildReaper reaper;
    Pipe pipe;
    pid_t pid = 1;  // init: never a child of a test
    if (c.child) pid = childUntilClosed(pipe.read.get());
    if (c.endsBeforeAdoption) {
      pipe.write.reset();
      // Waits for its end without reaping it: it is a zombie when handed over.
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    }
    reaper.adopt(pid);
    pipe.write.reset();
    ASSERT_TRUE(reaper.waitUntilNoneWaiting(120));
    EXPECT_EQ(reaper.waiting(), 0u);
    if (c.child) {
      EXPECT_TRUE(reaped(pid));
    }
  }
}

TEST(ChildReaperTest, ItsThreadIsJoinedWhenItGoesAndRunningChildrenStayThisProcesss) {
  const std::size_t threads = threadsOfThisProcess();
  Pipe pipe;
  const pid_t pid = childUntilClosed(pipe.read.get());
  {
    ChildReaper reaper;
    reaper.adopt(pid);
    EXPECT_EQ(threadsOfThisProcess(), threads + 1);
  }
  // Its thread has ended: the child's end, after it, is for this process to reap.
  pipe.write.reset();
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace varnex
