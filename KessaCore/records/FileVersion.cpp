/*
 * Reads one file version from its JSON object; each of the four keys must be present, so no field
 * keeps its default.
 */
#include "KessaCore/records/FileVersion.h"

namespace kessa {

FileVersion FileVersion::fromJson(const Json& object) {
  return FileVersion{
      .id = json::required<std::string>(object, "id"),
      .size = json::required<std::int64_t>(object, "size"),
      .modified = json::required<double>(object, "modified"),
      .operation = json::required<std::string>(object, "operation"),
  };
}

}  // namespace kessa
