// Names as SMB requests carry them ("docs\report.txt") and paths of the file-system contract
// ("/docs/report.txt"). Stateless; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace smb {

class SmbPath {
 public:
  // The contract path of an SMB name: backslashes become "/", then the name is cleaned by
  // kessa::cleanPath (platform/CleanPath.h); the empty name is "/". None for a name that holds
  // ":" (a stream name where the file system offers no streams).
  static std::optional<std::string> toFilesystem(std::string_view name);

  // The SMB name of a contract path: "/" becomes a backslash and one leading backslash goes.
  static std::string toSmb(std::string_view path);

  // `folder` joined with one more element.
  static std::string join(std::string_view folder, std::string_view element);

  // Where `path` lies after `from` is renamed to `to`: `to` for `from` itself, the same place
  // under `to` for a path below it ("from/...") or a stream of it ("from:..."); none otherwise.
  static std::optional<std::string> renamed(std::string_view path, std::string_view from,
                                            std::string_view to);
};

}  // namespace smb
