// What benchmark programs that write files share: a fresh folder removed at the end, and bytes
// of a fixed pattern. One thread.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/Bytes.h"

namespace kessa {

// A fresh folder under the system's temporary folder, removed at the end.
class BenchFolder {
 public:
  BenchFolder() : BenchFolder(std::filesystem::temp_directory_path()) {}
  // A fresh folder under `under`.
  explicit BenchFolder(const std::filesystem::path& under) {
    std::string pattern = (under / "kessa-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~BenchFolder() { std::filesystem::remove_all(path_); }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// `size` bytes drawn from a generator seeded with `seed`.
inline Bytes patternBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

}  // namespace kessa
