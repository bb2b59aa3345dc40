// Waiting in tests for something that other threads or processes bring about, without relying
// on how fast they are: polls until the condition holds or a generous deadline passes.
#pragma once

#include <chrono>
#include <thread>

namespace kessa::testing {

// True as soon as `condition()` holds; false when it still does not after `seconds`.
template <class Condition>
bool eventually(Condition condition, double seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kessa::testing
