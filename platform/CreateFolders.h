// Creating a folder with every missing parent. Stateless; safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace kessa {

// Creates `folder` and each missing folder above it, each with `mode`; folders that exist are
// left as they are, and so is anything else in the way (callers check what they got). Throws
// std::system_error.
void createFolders(const std::filesystem::path& folder, mode_t mode);

}  // namespace kessa
