/*
 * Decides whether two plans describe the same tree.
 */
#include "KessaCore/client/offline/OfflinePlan.h"

#include <algorithm>

#include "KessaCore/offline/CanonicalEntry.h"

namespace kessa {

// Passing both ends to std::equal makes file lists of different lengths unequal; order counts too.
bool operator==(const OfflinePlan& first, const OfflinePlan& second) {
  return CanonicalEntry::equal(first.root, second.root) &&
         std::equal(first.files.begin(), first.files.end(), second.files.begin(),
                    second.files.end(), CanonicalEntry::equal) &&
         first.directories == second.directories;
}

}  // namespace kessa
