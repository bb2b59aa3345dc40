// The path rules of the helper's file-system adapter: SMB paths cleaned into mount paths, split
// at their stream name, and the last element named. Stateless.
#pragma once

#include <string>
#include <string_view>

namespace nativemount {

class BridgePath {
 public:
  // "/" then `path`, cleaned lexically: repeated "/" and "." elements dropped, ".." resolved
  // (never above the root), no trailing "/" except for the root itself.
  static std::string cleaned(std::string_view path);

  struct Split {
    std::string path;    // cleaned, before the first ":"
    std::string stream;  // after it; empty for the file's own content
  };
  static Split split(std::string_view path);

  // Trailing "/" dropped, then what follows the last "/"; "." for an empty path and "/" for a
  // path of only "/".
  static std::string lastElement(std::string_view path);
};

}  // namespace nativemount
