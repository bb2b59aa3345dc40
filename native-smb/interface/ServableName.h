// Whether a name the drive holds can be served as one element of a path: the empty name, ".",
// "..", and names holding "/" or a NUL byte cannot, since serving them would address another
// entry or none (a ".." from the service must never reach a folder outside the mount). Every
// front end that lists or looks up names asks here. Stateless; safe for concurrent use.
#pragma once

#include <string_view>

namespace served {

class ServableName {
 public:
  // True when `name` is a possible path element; false for the names above.
  static bool is(std::string_view name);
};

}  // namespace served
