// The program's check mode ("--check-drive-support", or its other name "--check-fskit", anywhere
// among the arguments as a whole argument): prints whether drives can be mounted here, as one
// line, and gives the exit status, 0 when they can and 1 when not. It needs no display and builds
// no QApplication. Stateless.
#pragma once

#include <string>
#include <vector>

namespace varnex {

struct CheckMode {
  static bool requested(const std::vector<std::string>& arguments);
  // Answers with the helpers in the program's own folder and its app.json.
  static int run();
};

}  // namespace varnex
