// What previews cost the service double: its logged GET v1/content reads, and the check that each
// is aligned to a block and no larger, and that they stay within the 2 MiB budget together.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/service/RequestLog.h"

namespace varnex::testing {

struct ContentRead {
  std::int64_t offset, length;
};

// The content reads in `log`, in arrival order.
inline std::vector<ContentRead> contentReads(const kessa::testing::RequestLog& log) {
  std::vector<ContentRead> reads;
  for (const auto& request : log.all()) {
    if (request.method != "GET" || request.path != "/v1/content") continue;
    const auto query = request.query();
    reads.push_back({std::stoll(query.at("offset")), std::stoll(query.at("length"))});
  }
  return reads;
}

// Every content read in `log` aligned to `block` and of one block at the most, 2,097,152 bytes
// in all at the most; returns the bytes fetched.
inline std::int64_t expectWithinBudget(const kessa::testing::RequestLog& log, std::int64_t block) {
  std::int64_t total = 0;
  for (const ContentRead& read : contentReads(log)) {
    EXPECT_EQ(read.offset % block, 0) << "a read at " << read.offset;
    EXPECT_GT(read.length, 0) << "a read at " << read.offset;
    EXPECT_LE(read.length, block) << "a read at " << read.offset;
    total += read.length;
  }
  EXPECT_LE(total, 2'097'152);
  return total;
}

}  // namespace varnex::testing
