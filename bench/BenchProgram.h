// What one benchmark program adds to the main that every bench/ program shares (BenchMain.cpp).
// Each program defines benchProgram() once; the shared main then
//   1. ignores SIGPIPE (a child or peer that ends early must fail a write, not end the program)
//      and prints each line of output as it comes (a run can take minutes);
//   2. reads the command line, with the repetitions of all workloads interleaved at random
//      unless the program says otherwise (initializeInterleaved);
//   3. runs setUp, then every workload through a RatioReporter, then report (the program's
//      ratios and byte checks), then tearDown;
//   4. exits with the status of RatioReporter::finish(): 1 when a baseline was missing or bytes
//      differed, else 0.
// One thread.
#pragma once

#include <functional>
#include <string>

#include "bench/RatioReporter.h"

namespace kessa {

struct BenchProgram {
  // Interleaves the repetitions of all workloads at random; a program that runs each workload
  // once, in the order it was registered, says false.
  bool interleaved = true;
  // Before the first workload runs, after the command line is read: fixtures that every
  // workload shares, workloads registered at run time, process-wide settings. May be empty.
  std::function<void()> setUp = {};
  // After every workload ran: the program's printRatio, printDifference and requireSameBytes.
  std::function<void(RatioReporter&)> report = {};
  // After report: what setUp started and no destructor stops. May be empty.
  std::function<void()> tearDown = {};
};

// Defined by each benchmark program.
BenchProgram benchProgram();

// Prints "benchmark failed: <what>" on standard error and exits with status 1, for a fixture
// that cannot be made or checked and a step that must not fail: such a program must not print
// ratios. The statics finished so far are destroyed on the way out, so a fixture that was made
// whole stops its children and removes its folder.
[[noreturn]] void failBenchmark(const std::string& what);

}  // namespace kessa
