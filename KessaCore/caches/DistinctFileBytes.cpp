/*
 * Sums regular files' disk use, using a set of identities.
 */
#include "KessaCore/caches/DistinctFileBytes.h"

namespace kessa {

void DistinctFileBytes::add(const FileFacts& facts) {
  if (facts.kind != FileKind::regular) return;
  // An inode's first facts count; later ones change nothing.
  if (seen_.emplace(facts.device, facts.inode).second) total_ += facts.allocatedBytes;
}

}  // namespace kessa
