// One drive of the account: a named storage space. Immutable value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Json.h"

namespace kessa {

struct Drive {
  std::string id;  // 32 hexadecimal digits, see KessaIdentity
  std::string name;
  std::int64_t size = 0;   // bytes stored
  std::int64_t files = 0;  // number of files

  Drive renamed(std::string newName) const {
    Drive drive = *this;
    drive.name = std::move(newName);
    return drive;
  }

  friend bool operator==(const Drive&, const Drive&) = default;

  // Throws DecodingError when a key is missing or malformed.
  static Drive fromJson(const Json& object);
  Json toJson() const;
};

}  // namespace kessa

template <>
struct std::hash<kessa::Drive> {
  std::size_t operator()(const kessa::Drive& drive) const noexcept;
};
