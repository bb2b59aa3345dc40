// Creating a folder with every missing parent. Stateless; safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "platform/FileSystem.h"

namespace kessa {

// Creates `folder` and each missing folder above it, each with `mode`, through `files`; folders
// that exist (also through a symbolic link) are left as they are. Throws std::system_error: the
// file system's error when a folder cannot be made, EEXIST when something other than a folder is
// at `folder`.
void createFolders(const std::filesystem::path& folder, mode_t mode,
                   FileSystem& files = FileSystem::real());

}  // namespace kessa
