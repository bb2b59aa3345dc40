/*
 * Tests whether a name can stand as a single path element.
 */
#include "native-smb/interface/ServableName.h"

namespace served {

bool ServableName::is(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length keeps the NUL in the searched set.
  return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace served
