// The local search tests' trees: files with chosen modification times in a temporary folder,
// and a mount table in the kernel's form. One test at a time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex::testing {

// Seconds since 1970 of the newest file a test makes; older ones count down from it.
inline constexpr std::int64_t kNewest = 1'700'000'000;

// Makes `path` (and its folders) with modification time `seconds`.
inline void makeFile(const std::filesystem::path& path, std::int64_t seconds) {
  std::filesystem::create_directories(path.parent_path());
  kessa::testing::writeFile(path, "x");
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A mountinfo file listing `points` as mounts of `type` on device 0:99.
inline std::filesystem::path mountTable(const std::filesystem::path& file,
                                        const std::vector<std::filesystem::path>& points,
                                        const std::string& type = "ext4") {
  std::string text = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
  int id = 2;
  for (const auto& point : points) {
    std::string escaped;
    for (const char c : point.string())
      escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    text += std::to_string(id++) + " 1 0:99 / " + escaped + " rw - " + type + " source rw\n";
  }
  kessa::testing::writeFile(file, text);
  return file;
}

}  // namespace varnex::testing
