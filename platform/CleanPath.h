// Cleaning a slash-separated path lexically, without asking the file system. Stateless; safe for
// concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace kessa {

// "/" then `path`, cleaned lexically: repeated "/" collapse, "." elements go, ".." drops the
// element before it and never climbs above the root, and no "/" trails except for the root
// itself. The empty path is "/". Nothing else is changed: backslashes and ":" are plain bytes.
std::string cleanPath(std::string_view path);

}  // namespace kessa
