// The install root of a copy of the app installed from its release tarball
// (${XDG_DATA_HOME:-~/.local/share}/varnex-kessa/app), with one folder per release and a link
// naming the one in use:
//   versions/<build>/          an unpacked release (the program at the same place in each)
//   versions/<build>.partial/  a release being unpacked; never run, removed when unpacking fails
//   current -> versions/<build>
//   staging-XXXXXX/            0700, a download being checked; removed when the install ends
// Installing unpacks beside the running release, renames it into place, makes everything durable
// and then replaces `current` in one rename; the release that was running stays for one
// rollback, older ones go. One install at a time per root (the app's one updater).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace varnex {

struct ReleaseInstall {
  // Where the running program sits in the install root.
  struct Location {
    std::filesystem::path root;     // resolved
    std::uint64_t build = 0;        // its release folder's build
    std::filesystem::path program;  // relative to that folder
  };

  // The release folder under `root` that holds `program`, both resolved through their links;
  // none when the program lies elsewhere (a copy the system's package manager installed) or
  // either cannot be resolved. Never throws.
  static std::optional<Location> locate(const std::filesystem::path& root,
                                        const std::filesystem::path& program);

  // A fresh 0700 staging folder in `root`. Throws std::system_error when it cannot be made.
  static std::filesystem::path makeStaging(const std::filesystem::path& root);

  // Unpacks `archive` as release `build` (newer than `from.build`) and makes it current; returns
  // the program's path through `current`. The archive must have been checked already. Throws
  // what ReleaseArchive::unpack throws, kessa::KessaFailure (kInvalidData) when the release
  // lacks the program, and std::filesystem::filesystem_error or std::system_error when the
  // folders cannot be written; `current` and the running release are then untouched and
  // nothing of the new release is left.
  static std::filesystem::path install(const Location& from, std::uint64_t build,
                                       const std::filesystem::path& archive, std::stop_token stop);
};

}  // namespace varnex
