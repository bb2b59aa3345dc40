#include "KessaCore/caches/ReadAhead.h"

#include <algorithm>
#include <iterator>

namespace kessa {
namespace {

constexpr std::int64_t kBaseStep = 131'072;  // 128 KiB, doubled per level
constexpr std::int64_t kLargestStep = 1'048'576;
constexpr int kTopLevel = 3;

}  // namespace

std::int64_t ReadAhead::length(std::string_view version, std::int64_t offset,
                               std::int64_t requested, std::int64_t size) {
  if (offset < 0 || offset >= size || requested < 1) return 0;
  // Safe: 0 <= offset < size.
  const std::int64_t remaining = size - offset;
  requested = std::min(requested, remaining);

  MutexLock hold(mutex_);
  const double now = clock_.monotonicSeconds();
  std::vector<State> live;
  if (auto found = recent_.find(std::string(version)); found != recent_.end()) {
    std::copy_if(found->second.begin(), found->second.end(), std::back_inserter(live),
                 [&](const State& state) { return state.expires > now; });
  }

  // A miss in the windows a stream sent ahead (their bytes still on their way, or no longer in
  // memory) takes the rest of its mebibyte, joining what is on its way, and leaves the stream as
  // it is, so it goes on sending windows ahead instead of starting again from a small fetch.
  for (const State& state : live) {
    if (state.sent <= offset && offset < state.end) {
      return std::min(remaining, std::max(requested, std::min(state.end - offset, kLargestStep)));
    }
  }

  const State* continued = nullptr;
  for (const State& state : live) {
    // Earlier states win ties of level.
    if (state.end == offset && (!continued || state.level > continued->level)) continued = &state;
  }
  int level = 0;
  std::int64_t length = requested;
  if (continued) {
    level = std::min(continued->level + 1, kTopLevel);
    const std::int64_t step = level == kTopLevel ? kLargestStep : kBaseStep << level;
    length = std::max(requested, step);
  }
  length = std::min(length, remaining);

  if (recent_.size() >= kKeysBeforeTrim) trim(now);
  const std::int64_t last = level == kTopLevel ? offset : offset + length;
  live.push_back(State{offset + length, level, last, offset + length, now + kStateLifetime});
  if (live.size() > kStatesPerKey) live.erase(live.begin(), live.end() - kStatesPerKey);
  recent_[std::string(version)] = std::move(live);
  return length;
}

std::optional<ReadAhead::Window> ReadAhead::ahead(std::string_view version, std::int64_t offset,
                                                  std::int64_t size) {
  MutexLock hold(mutex_);
  const auto found = recent_.find(std::string(version));
  if (found == recent_.end()) return std::nullopt;
  const double now = clock_.monotonicSeconds();
  for (State& state : found->second) {
    if (state.expires <= now || offset < state.last || offset >= state.end || state.end >= size) {
      continue;
    }
    const Window next{state.end, std::min(kLargestStep, size - state.end)};
    state.last = next.offset;
    state.end = next.offset + next.length;
    state.expires = now + kStateLifetime;
    return next;
  }
  return std::nullopt;
}

void ReadAhead::trim(double now) {
  std::erase_if(recent_, [&](const auto& entry) {
    return std::none_of(entry.second.begin(), entry.second.end(),
                        [&](const State& state) { return state.expires > now; });
  });
  if (recent_.size() >= kKeysBeforeTrim) recent_.clear();
}

}  // namespace kessa
