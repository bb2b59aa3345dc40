// The source tree this build was configured from, for tests that hold the code to a document of
// docs/ or a script kept there. Read-only; safe for concurrent use.
#pragma once

#include <filesystem>

namespace kessa::testing {

// The tree's root folder, as configured (an absolute path).
std::filesystem::path sourceTree();

}  // namespace kessa::testing
