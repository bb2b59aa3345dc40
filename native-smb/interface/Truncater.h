// Optional on a ServedFileSystem: truncation by path, for handles without a WritableFile. Same
// error and thread-safety rules as ServedFileSystem.
#pragma once

#include <cstdint>
#include <string>

namespace served {

class Truncater {
 public:
  virtual ~Truncater() = default;

  // Sets the file's size; growing fills with zero bytes.
  virtual void truncate(const std::string& path, std::int64_t size) = 0;
};

}  // namespace served
