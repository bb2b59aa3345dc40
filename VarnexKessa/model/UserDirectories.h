// The user's well-known folders as xdg-user-dirs records them in <configHome>/user-dirs.dirs:
// lines XDG_<NAME>_DIR="<value>", the value "$HOME", "$HOME/..." (inside the home folder) or an
// absolute path, a backslash taking the next character as it stands; blanks around a line,
// comments (#) and every other line are ignored, and the last valid line of a name wins.
// Stateless.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "VarnexKessa/app/DefaultPaths.h"

namespace varnex {

struct UserDirectories {
  // The largest user-dirs.dirs read; a larger one is not read at all.
  static constexpr std::int64_t kMaximumFile = 65536;

  // The folder XDG_<name>_DIR of `text`, with "$HOME" standing for `home`; none when no valid line
  // names it (an unterminated value, a value neither absolute nor under "$HOME", a NUL).
  static std::optional<std::filesystem::path> parse(std::string_view text, std::string_view name,
                                                    const std::filesystem::path& home);
  // The user's Downloads folder from user-dirs.dirs of `paths`, when it names an existing folder;
  // none otherwise (no file, an unreadable or larger one, no such line, no such folder).
  static std::optional<std::filesystem::path> downloads(const DefaultPaths& paths);
};

}  // namespace varnex
