/*
 * Measures a path in bytes, first whole, then piece by piece between slashes.
 */
#include "native-smb/interface/NameLimits.h"

#include <algorithm>

namespace served {

bool NameLimits::fit(std::string_view path) {
  if (path.size() > kPathBytes) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    // Without a further slash, npos is cut to the path's end, and the next start passes it, ending
    // the loop.
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end - start > kNameBytes) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace served
