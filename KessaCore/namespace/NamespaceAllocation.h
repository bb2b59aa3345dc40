// The bytes of a file that hold data, as a file system reports its allocated blocks: the
// service's version under the file (or its copy source) and the bytes written since, less the
// holes that a lengthening truncation or a write past the end leaves, which read as zeros and
// take no room until written. docs/journal-namespace.md, "Allocated bytes", describes it.
// Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <vector>

#include "KessaCore/namespace/NamespaceLink.h"
#include "KessaCore/namespace/NamespaceNode.h"

namespace kessa {

class NamespaceAllocation {
 public:
  // The bytes of the file `node` that hold data once its `pending` links (oldest first, as
  // NamespaceStore::pendingLinks gives them) are laid over its base, at most its visible size.
  // A pending restore, whose content the journal cannot see, counts the whole file. Throws 422
  // NamespaceStore::kIntegrity for a write out of bounds.
  static std::int64_t heldBytes(const NamespaceNode& node,
                                const std::vector<NamespaceLink>& pending);
};

}  // namespace kessa
