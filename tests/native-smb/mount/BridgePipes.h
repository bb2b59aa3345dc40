// A JournalBridge over two fresh pipes, for a test whose journal host runs in its own process:
// the bridge writes requests into `hostIn` and reads replies from `hostOut`'s other end, and
// names the causes of its EIOs to `log`; it sends a held write after `idle`.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "native-smb/mount/JournalBridge.h"
#include "platform/UniqueFd.h"

namespace nativemount::testing {

inline void openBridgePipes(std::optional<JournalBridge>& bridge, kessa::UniqueFd& hostIn,
                            kessa::UniqueFd& hostOut,
                            IoErrorLog::Sink log = IoErrorLog::standardError,
                            std::chrono::milliseconds idle = JournalBridge::kHeldWriteIdle) {
  int requests[2];
  int replies[2];
  ASSERT_EQ(::pipe(requests), 0);
  ASSERT_EQ(::pipe(replies), 0);
  bridge.emplace(kessa::UniqueFd(requests[1]), kessa::UniqueFd(replies[0]), std::move(log), idle);
  hostIn.reset(requests[0]);
  hostOut.reset(replies[1]);
}

}  // namespace nativemount::testing
