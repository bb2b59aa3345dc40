// The nodes decoded from fs_nodes records lately, so that a row read again is not decoded and
// checked again: one mount request reads the same few nodes (a file, its folder) several times,
// and each read of a row would otherwise parse its record, hash it and encode it once more.
//
// An entry is keyed by the record's digest and holds the very bytes it was decoded from, and it
// answers only for a row with that digest and exactly those bytes. Decoding is a function of the
// record alone, so an entry is never out of date, whatever wrote the journal since; a row whose
// record changed has other bytes and is decoded afresh. The columns of a row are still checked
// against the node on every read (NamespaceStore::node).
//
// Bounded: keeping one more than its bound (kMostNodes unless given) drops all the others first.
// Thread-safety: safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "KessaCore/namespace/NamespaceNode.h"
#include "platform/Bytes.h"
#include "platform/Mutex.h"

namespace kessa {

class VerifiedNodes {
 public:
  static constexpr std::size_t kMostNodes = 4096;

  explicit VerifiedNodes(std::size_t most = kMostNodes) : most_(most) {}

  // A node decoded from a record whose digest matched, with the cost its encoding gives.
  struct Decoded {
    NamespaceNode node;
    std::int64_t cost = 0;
  };

  // The node decoded from `record` when it was kept under `digest` from exactly these bytes.
  std::optional<Decoded> find(const std::string& digest, const Bytes& record) const;
  // Keeps what `record`, whose digest was checked to be `digest`, decoded to.
  void keep(const std::string& digest, const Bytes& record, const Decoded& decoded);

 private:
  struct Kept {
    Bytes record;
    Decoded decoded;
  };

  const std::size_t most_;
  mutable Mutex mutex_;
  std::unordered_map<std::string, Kept> kept_ GUARDED_BY(mutex_);
};

}  // namespace kessa
