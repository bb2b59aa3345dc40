// Optional on a ServedFileSystem: applies the basic information of an SMB SET_INFO. Same error and
// thread-safety rules as ServedFileSystem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "native-smb/interface/FileTimePoint.h"

namespace served {

class BasicInfoSetter {
 public:
  virtual ~BasicInfoSetter() = default;

  // Sets the last-write time when one is given, and the file attributes. Called only when a time
  // or non-zero attributes were given.
  virtual void setBasicInfo(const std::string& path, std::optional<FileTimePoint> lastWrite,
                            std::uint32_t attributes) = 0;
};

}  // namespace served
