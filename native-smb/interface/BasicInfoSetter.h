// Optional on a Filesystem: applies the basic information of an SMB SET_INFO. Same error and
// thread-safety rules as Filesystem.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace smb {

class BasicInfoSetter {
 public:
  virtual ~BasicInfoSetter() = default;

  // Sets the last-write time when one is given, and the file attributes. Called only when a time
  // or non-zero attributes were given.
  virtual void setBasicInfo(const std::string& path,
                            std::optional<std::chrono::system_clock::time_point> lastWrite,
                            std::uint32_t attributes) = 0;
};

}  // namespace smb
