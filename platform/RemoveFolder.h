// Removing a folder with everything in it. Stateless; safe for concurrent use.
#pragma once

#include <filesystem>

#include "platform/FileSystem.h"

namespace kessa {

// Removes `folder` and everything below it through `files`, never following a symbolic link: a
// link (at `folder` too) is removed itself, never what it leads to. Nothing at `folder` is
// nothing to do. Throws std::system_error at the first entry that cannot be listed or removed,
// leaving what was not removed yet.
void removeFolder(const std::filesystem::path& folder, FileSystem& files = FileSystem::real());

// removeFolder(), giving up quietly at the first failure: for leftovers a later pass removes.
void removeFolderQuietly(const std::filesystem::path& folder,
                         FileSystem& files = FileSystem::real()) noexcept;

}  // namespace kessa
