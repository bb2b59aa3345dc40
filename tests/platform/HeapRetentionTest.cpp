#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/HeapRetention.h"
#include "tests/support/ProgramRun.h"

namespace kessa {
namespace {

struct Probe {
  long faults = -1;
  long returned = -1;
};

// Runs the probe (a program of its own: the tests' sanitizer allocator ignores these settings).
Probe probe(const std::string& mode) {
  const auto result = testing::runProgram({KESSA_HEAP_RETENTION_PROBE, mode});
  EXPECT_EQ(result.status, 0) << result.output;
  std::smatch found;
  Probe probe;
  if (std::regex_search(result.output, found, std::regex("faults (\\d+)\nreturned (-?\\d+)"))) {
    probe.faults = std::stol(found[1]);
    probe.returned = std::stol(found[2]);
  }
  EXPECT_GE(probe.faults, 0) << result.output;
  return probe;
}

// 16 turns of a 16 MiB cache touch 65,536 pages: by default the allocator hands most of them
// back and faults them in again; kept, they are reused.
TEST(HeapRetentionTest, AFullCacheTurnedOverReusesItsPagesOnlyWhenKept) {
  EXPECT_GT(probe("default").faults, 16'384) << "the allocator no longer hands pages back";
  EXPECT_LT(probe("keep").faults, 1'024);
}

TEST(HeapRetentionTest, GivingBackReturnsWhatWasKept) {
  EXPECT_GE(probe("keep").returned, 12 << 20);
}

}  // namespace
}  // namespace kessa
