// Volume facts a test poses: every path lies on one volume whose identity, size and free bytes
// the test sets (and may change between calls), with file-system type names posed per folder.
// Paths must exist, as on a real system. Set up before use; not for concurrent change.
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "platform/VolumeFacts.h"

namespace kessa::testing {

constexpr std::int64_t kGiB = 1'073'741'824;

class PosedVolumes final : public VolumeFacts {
 public:
  std::optional<std::string> volume;  // the identity of every path; none by default
  std::optional<std::int64_t> total = 1024 * kGiB;
  std::optional<std::int64_t> free = 500 * kGiB;
  std::map<std::filesystem::path, std::string> types;  // type of the folder and all below it

  std::optional<std::string> identity(const std::filesystem::path& path) const override {
    requireExisting(path);
    return volume;
  }
  Capacity capacity(const std::filesystem::path& path) const override {
    requireExisting(path);
    return {total, free};
  }
  std::optional<std::string> typeName(const std::filesystem::path& path) const override {
    std::optional<std::string> found = "ext4";
    for (const auto& [folder, type] : types) {
      const auto [end, rest] =
          std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
      if (end == folder.end()) found = type;
    }
    return found;
  }

 private:
  static void requireExisting(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) {
      throw std::system_error(ENOENT, std::generic_category(), path.string());
    }
  }
};

}  // namespace kessa::testing
