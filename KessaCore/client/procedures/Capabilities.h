// What the service says it supports, as "capabilities" returns it; the journal transport checks
// it before replaying changes. Immutable value.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Json.h"

namespace kessa {

struct Capabilities {
  std::int64_t mutationReplay = 0;
  std::optional<std::int64_t> filesystemJournal;
  std::optional<std::int64_t> immutableFileClone;
  std::optional<std::int64_t> fileModificationTimes;
  std::optional<std::int64_t> contentModificationTimes;

  // Throws DecodingError when "mutationReplay" is missing or a value is not an integer.
  static Capabilities fromJson(const Json& object) {
    return Capabilities{
        .mutationReplay = json::required<std::int64_t>(object, "mutationReplay"),
        .filesystemJournal = json::optional<std::int64_t>(object, "filesystemJournal"),
        .immutableFileClone = json::optional<std::int64_t>(object, "immutableFileClone"),
        .fileModificationTimes = json::optional<std::int64_t>(object, "fileModificationTimes"),
        .contentModificationTimes =
            json::optional<std::int64_t>(object, "contentModificationTimes")};
  }
};

}  // namespace kessa
