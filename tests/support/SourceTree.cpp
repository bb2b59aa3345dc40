/*
 * Returns the path that the build compiles in as KESSA_SOURCE_TREE.
 */
#include "tests/support/SourceTree.h"

namespace kessa::testing {

std::filesystem::path sourceTree() { return KESSA_SOURCE_TREE; }

}  // namespace kessa::testing
