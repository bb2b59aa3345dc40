/*
 * Derives the badge's text and dot anew from the plain fields at each call, storing nothing. Title
 * and dot share needsAttention(), so a text of "Needs attention" and the danger colour come
 * together.
 */
#include "VarnexKessa/launcher/ConnectionBadge.h"

#include <algorithm>

#include "VarnexKessa/app/LinuxTexts.h"

namespace varnex {

using State = kessa::ImportJob::State;

std::vector<State> ConnectionBadge::pending() const {
  std::vector<State> unfinished;
  for (State state : jobs)
    if (state != State::complete && state != State::cancelled) unfinished.push_back(state);
  return unfinished;
}

bool ConnectionBadge::needsAttention() const {
  const std::vector<State> open = pending();
  return savedAttention || std::ranges::find(open, State::failed) != open.end();
}

std::string ConnectionBadge::title() const {
  const std::vector<State> open = pending();
  const auto any = [&](std::initializer_list<State> states) {
    return std::ranges::any_of(
        open, [&](State state) { return std::ranges::find(states, state) != states.end(); });
  };
  // The order of the tests is the priority: a failed job beside an uploading one gives "Needs
  // attention", not "Importing".
  if (needsAttention()) return "Needs attention";
  if (saved) return std::string(LinuxTexts::kSavedOnThisMac.onLinux);
  if (!connected || !connectionAvailable) return "Offline";
  if (any({State::queued, State::preparing, State::uploading, State::pausing, State::cancelling}))
    return "Importing";
  if (any({State::waiting})) return "Waiting to retry";
  // Reached only by unfinished jobs in a state not named above.
  if (!open.empty()) return "Paused";
  if (busy) return "Working";
  return "Connected";
}

BadgeDot ConnectionBadge::dot() const {
  if (needsAttention()) return BadgeDot::danger;
  // Saved changes do not count here: offline with saved changes, the dot is muted.
  return connected && connectionAvailable ? BadgeDot::ink : BadgeDot::muted;
}

}  // namespace varnex
