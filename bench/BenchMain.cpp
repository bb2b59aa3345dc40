// The one main of every benchmark program (what it does: BenchProgram.h).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"

namespace kessa {

void failBenchmark(const std::string& what) {
  std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
  // Exit destroys statics but does not unwind the stack, so locals of main or of a running
  // workload are not destroyed, and tearDown is skipped.
  std::exit(1);
}

}  // namespace kessa

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Comes before any output, because a stream's buffering may only be set before its first use.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const kessa::BenchProgram program = kessa::benchProgram();
  if (program.interleaved) {
    kessa::initializeInterleaved(argc, argv);
  } else {
    benchmark::Initialize(&argc, argv);
  }
  if (program.setUp) program.setUp();
  kessa::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (program.report) program.report(reporter);
  if (program.tearDown) program.tearDown();
  benchmark::Shutdown();
  // Taken last, so tearDown has run even when the status is 1.
  return reporter.finish();
}
