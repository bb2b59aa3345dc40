// What benchmark programs that write files share: a fresh folder removed at the end, and bytes
// of a fixed pattern. One thread.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "bench/BenchProgram.h"
#include "platform/Bytes.h"

namespace kessa {

// A fresh folder under the system's temporary folder, removed at the end.
class BenchFolder {
 public:
  BenchFolder() : BenchFolder(std::filesystem::temp_directory_path()) {}
  // A fresh folder under `under`.
  explicit BenchFolder(const std::filesystem::path& under) {
    std::string pattern = (under / "kessa-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) failBenchmark("temporary folder");
    path_ = pattern;
  }
  // A fresh folder for the sockets of the programs a benchmark starts (their XDG_RUNTIME_DIR):
  // under the system's temporary folder where a socket name of kSocketNameRoom bytes still fits
  // in a socket address below it, else under /tmp, so that the sockets fit wherever the
  // benchmark runs. Its mode is 0700.
  static BenchFolder forSockets() {
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    // The folder's own name, "/kessa-bench-XXXXXX", comes between.
    const bool room = temporary.native().size() + 19 + kSocketNameRoom <= kSocketAddressBytes;
    return BenchFolder(room ? temporary : std::filesystem::path("/tmp"));
  }
  // What a socket address holds with its closing NUL, on every system the programs run on (the
  // journal host's control socket refuses a longer one), and the room its longest name needs:
  // "/varnex-history-<uid>-<32 hex digits>.sock" and the NUL.
  static constexpr std::size_t kSocketAddressBytes = 104;
  static constexpr std::size_t kSocketNameRoom = 65;

  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The next `size` bytes of `random`, one a draw.
inline Bytes patternBytes(std::size_t size, std::mt19937_64& random) {
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// `size` bytes drawn one a draw from a 64-bit Mersenne Twister seeded with `seed`.
inline Bytes patternBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  return patternBytes(size, random);
}

}  // namespace kessa
