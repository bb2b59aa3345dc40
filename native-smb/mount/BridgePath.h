// The path rules of the helper's file-system adapter: SMB paths split at their stream name and
// cleaned into mount paths (by kessa::cleanPath, platform/CleanPath.h), and the last element
// named. Stateless.
#pragma once

#include <string>
#include <string_view>

namespace nativemount {

class BridgePath {
 public:
  struct Split {
    std::string path;    // before the first ":", cleaned by kessa::cleanPath
    std::string stream;  // after it; empty for the file's own content
  };
  static Split split(std::string_view path);

  // Trailing "/" dropped, then what follows the last "/"; "." for an empty path and "/" for a
  // path of only "/".
  static std::string lastElement(std::string_view path);
};

}  // namespace nativemount
