// System programs run to their end with real processes: status and trimmed output, a launch
// failure, and the three ways a program could hold the caller for ever (ignoring SIGTERM, a
// grandchild holding the pipe, running on) ended by the shortened watchdog.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "VarnexKessa/mount/ProgramRunner.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

ProgramResult shell(const std::string& script, ProgramRunner::Timing timing = {}) {
  return ProgramRunner(timing).run("/bin/sh", {"-c", script});
}

TEST(ProgramRunnerTest, StatusAndTrimmedOutputOfBothStreams) {
  struct Case {
    const char* script;
    ProgramResult expected;
  };
  const Case cases[] = {
      {"printf '  mounted\\n'; echo 'on /x' >&2; exit 0", {0, "mounted\non /x"}},
      {"echo 'umount: /x: target is busy.' >&2; exit 32", {32, "umount: /x: target is busy."}},
      {"printf '\\377\\376'; exit 1", {1, ""}},    // not UTF-8: no text
      {"kill -s INT $$", {SIGINT, ""}},            // a signal's number
      {"read line; echo \"[$line]\"", {0, "[]"}},  // standard input is the null device
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(shell(c.script), c.expected);
  }
}

TEST(ProgramRunnerTest, AProgramThatCannotStartGivesMinusOneAndTheReason) {
  EXPECT_EQ(ProgramRunner().run("/nonexistent/umount", {"/x"}),
            (ProgramResult{-1, "Could not run /nonexistent/umount: No such file or directory."}));
  kessa::testing::TemporaryDirectory folder;
  kessa::testing::writeFile(folder / "plain", "#!/bin/sh\n", 0600);
  EXPECT_EQ(ProgramRunner().run((folder / "plain").string(), {}).status, -1);
}

TEST(ProgramRunnerTest, TheWatchdogEndsWhatRunsTooLong) {
  // Time enough for a loaded machine to start the shell and let it print and set its trap before
  // the SIGTERM: the runner's watchdog runs on the real clock from the start.
  const ProgramRunner::Timing quick{2, 0.5};
  // Ended by the SIGTERM: its number, and what it printed first.
  EXPECT_EQ(shell("echo started; exec sleep 600", quick), (ProgramResult{15, "started"}));

  // Ignoring the SIGTERM: killed after the grace.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shell("trap '' TERM; echo stubborn; while :; do sleep 0.05; done", quick).status,
            SIGKILL);
  // Well within the time it would take a run that waited for the program itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(ProgramRunnerTest, AGrandchildHoldingThePipeDoesNotHoldTheRun) {
  kessa::testing::TemporaryDirectory folder;
  const std::string pidFile = (folder / "pid").string();
  const ProgramResult result =
      shell("sleep 600 & echo $! > '" + pidFile + "'; echo done", ProgramRunner::Timing{600, 0.3});
  EXPECT_EQ(result, (ProgramResult{0, "done"}));
  ::kill(std::stoi(kessa::testing::readFile(pidFile)), SIGKILL);
}

}  // namespace
}  // namespace varnex
