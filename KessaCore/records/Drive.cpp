/*
 * Converts a drive to and from JSON under the same four keys, so that what toJson writes fromJson
 * can read, and hashes it.
 */
#include "KessaCore/records/Drive.h"

#include "platform/HashCombine.h"

namespace kessa {

Drive Drive::fromJson(const Json& object) {
  return Drive{
      .id = json::required<std::string>(object, "id"),
      .name = json::required<std::string>(object, "name"),
      .size = json::required<std::int64_t>(object, "size"),
      .files = json::required<std::int64_t>(object, "files"),
  };
}

Json Drive::toJson() const {
  return {{"id", id}, {"name", name}, {"size", size}, {"files", files}};
}

}  // namespace kessa

// Combines the same four fields that the defaulted equality compares, so equal drives hash alike.
std::size_t std::hash<kessa::Drive>::operator()(const kessa::Drive& drive) const noexcept {
  std::size_t seed = 0;
  kessa::hashCombine(seed, drive.id);
  kessa::hashCombine(seed, drive.name);
  kessa::hashCombine(seed, drive.size);
  kessa::hashCombine(seed, drive.files);
  return seed;
}
