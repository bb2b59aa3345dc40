// The system's volume facts, except that every volume has the size and free bytes the test poses
// (1 TiB with 500 GiB free unless set), so what a test's caches keep never depends on the size or
// fullness of the machine's disk.
// Set up before use; not for concurrent change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/VolumeFacts.h"
#include "tests/support/PosedVolumes.h"

namespace kessa::testing {

class RoomyVolumes final : public VolumeFacts {
 public:
  std::int64_t total = 1024 * kGiB;
  std::int64_t free = 500 * kGiB;

  std::optional<std::string> identity(const std::filesystem::path& path) const override {
    return VolumeFacts::system().identity(path);
  }
  std::optional<std::string> identityOfMount(const std::filesystem::path& path,
                                             std::optional<std::uint64_t> mount) const override {
    return VolumeFacts::system().identityOfMount(path, mount);
  }
  Capacity capacity(const std::filesystem::path& path) const override {
    (void)VolumeFacts::system().capacity(path);  // fails as the system does for a missing path
    return {total, free};
  }
  std::optional<std::string> typeName(const std::filesystem::path& path) const override {
    return VolumeFacts::system().typeName(path);
  }
};

}  // namespace kessa::testing
