/*
 * Maps the pointer to and from a JSON object with the same two keys, so a written pointer reads
 * back equal.
 */
#include "KessaCore/offline/OfflinePointer.h"

namespace kessa {

OfflinePointer OfflinePointer::fromJson(const Json& object) {
  return OfflinePointer{
      .revision = json::required<std::string>(object, "revision"),
      .checksum = json::required<std::string>(object, "checksum"),
  };
}

Json OfflinePointer::toJson() const { return Json{{"revision", revision}, {"checksum", checksum}}; }

}  // namespace kessa
