/*
 * Cuts a path down to its last component: "a/b.txt" gives "b.txt", while "a/" leaves an empty name
 * and so gives none.
 */
#include "VarnexKessa/panels/SuggestedName.h"

namespace varnex {

std::optional<std::string> SuggestedName::of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name);
}

}  // namespace varnex
