// Reading the file URL under which import records name a local item. Stateless.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/Json.h"

namespace kessa {

// The path that the file URL under `key` of `object` names. Throws DecodingError when the key is
// missing, not a string or not a file URL.
std::filesystem::path requiredSourceUrl(const Json& object, std::string_view key);

}  // namespace kessa
