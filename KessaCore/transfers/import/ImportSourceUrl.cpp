/*
 * Parses the string as a file URL and names the key in the error when that gives no path.
 */
#include "KessaCore/transfers/import/ImportSourceUrl.h"

#include <string>

#include "platform/FileUrl.h"

namespace kessa {

std::filesystem::path requiredSourceUrl(const Json& object, std::string_view key) {
  const auto path = FileUrl::parse(json::required<std::string>(object, key));
  if (!path) throw DecodingError("key \"" + std::string(key) + "\": expected a file URL");
  return *path;
}

}  // namespace kessa
