// One uploaded version of a file, as the service lists it. Immutable value.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Json.h"

namespace kessa {

struct FileVersion {
  std::string id;  // what a FileEntry's head holds at this version
  std::int64_t size = 0;
  double modified = 0;  // seconds since 1970
  std::string operation;

  // Throws DecodingError when a key is missing or malformed.
  static FileVersion fromJson(const Json& object);
};

}  // namespace kessa
