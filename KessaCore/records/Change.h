// One event of a drive, as the service's event list returns it. Immutable value.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Json.h"

namespace kessa {

struct Change {
  std::int64_t seq = 0;  // position in the drive's event sequence; also the record's id
  std::string path;
  std::string operation;
  double created = 0;  // as the service sends it

  std::int64_t id() const { return seq; }

  // Throws DecodingError when a key is missing or malformed.
  static Change fromJson(const Json& object);
};

}  // namespace kessa
