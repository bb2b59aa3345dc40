/*
 * Translates upload phases to their stored texts and back through one shared table, so both
 * directions agree on each pair.
 */
#include "KessaCore/drive/JournalDriveStatus.h"

#include <array>
#include <utility>

namespace kessa {
namespace {

using Phase = JournalDriveStatus::Phase;

constexpr std::array<std::pair<Phase, std::string_view>, 6> kPhases{{
    {Phase::stopped, "stopped"},
    {Phase::offline, "offline"},
    {Phase::ready, "ready"},
    {Phase::uploading, "uploading"},
    {Phase::waiting, "waiting"},
    {Phase::blocked, "blocked"},
}};

}  // namespace

std::string_view JournalDriveStatus::rawValue(Phase phase) {
  for (const auto& [value, raw] : kPhases) {
    if (value == phase) return raw;
  }
  // Reached only by a value outside the six enumerators, such as one cast from an integer.
  return "stopped";
}

std::optional<Phase> JournalDriveStatus::phaseNamed(std::string_view raw) {
  for (const auto& [value, text] : kPhases) {
    if (text == raw) return value;
  }
  return std::nullopt;
}

}  // namespace kessa
