// Small file helpers for test fixtures.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace kessa::testing {

void writeFile(const std::filesystem::path& path, std::string_view content, mode_t mode = 0600);
std::string readFile(const std::filesystem::path& path);
// The permission bits of `path` itself (a symbolic link is not followed).
mode_t modeOf(const std::filesystem::path& path);
// Hands `path` to another user (uid and gid 65534), the way the owner checks are tested as root.
void giveToNobody(const std::filesystem::path& path);

}  // namespace kessa::testing
