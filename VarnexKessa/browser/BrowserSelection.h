// Which entries of the folder on show are selected, by id (an entry's path), and the entry a
// Shift range is measured from. A plain value of the main thread; ids are never matched against a
// listing, so it may name entries no longer on show.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace varnex {

struct BrowserSelection {
  std::set<std::string> ids;
  std::optional<std::string> anchor;

  friend bool operator==(const BrowserSelection&, const BrowserSelection&) = default;
};

}  // namespace varnex
