// An open File that can also be changed. Same error and thread-safety rules as File.
#pragma once

#include <cstdint>

#include "native-smb/interface/File.h"
#include "platform/Bytes.h"

namespace served {

class WritableFile : public File {
 public:
  // Writes all of `bytes` at `offset` (growing the file as needed) or throws std::system_error;
  // there are no short writes.
  virtual void writeAt(kessa::ByteView bytes, std::int64_t offset) = 0;

  // Sets the size; growing fills with zero bytes. Throws std::system_error.
  virtual void truncate(std::int64_t size) = 0;

  // Makes every write so far durable. Throws std::system_error.
  virtual void sync() = 0;
};

}  // namespace served
