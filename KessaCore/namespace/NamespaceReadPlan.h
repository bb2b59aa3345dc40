// The recipe of one read of a file through its saved changes: the remote version underneath and
// the ranges that make up the asked bytes, each read from that version, as zeros, or from saved
// bytes copied out of the journal. A plan is built inside one read transaction and then turned
// into bytes outside it, so the network reads of the base never hold the journal and always show
// the file as it was when the plan was made. docs/journal-namespace.md, "Reads", describes it.
//
// Plain value; one thread. Built by build(), used once by materialize().
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/journal/HeldJournal.h"
#include "KessaCore/namespace/NamespaceLinkMemo.h"
#include "KessaCore/namespace/NamespaceStore.h"
#include "KessaCore/records/FileEntry.h"
#include "platform/Bytes.h"

namespace kessa {

class NamespaceReadPlan {
 public:
  static constexpr const char* kInvalidRange = "Invalid local read range.";
  static constexpr const char* kChanged = "The saved file changed. Refresh it and try again.";
  static constexpr const char* kDirectory = "Cannot read a directory.";
  // The most one read returns, inclusive.
  static constexpr std::int64_t kMaximumLength = 8'388'608;

  // One range of the read. Pieces are ascending, adjacent and never empty.
  struct Piece {
    enum class Kind {
      base,  // read from the base version
      zero,  // reads as zero bytes
      data,  // saved bytes, exactly end - start of them
    };
    std::int64_t start = 0;
    std::int64_t end = 0;
    Kind kind = Kind::zero;
    Bytes bytes;  // a data range's bytes; empty for the other kinds

    friend bool operator==(const Piece&, const Piece&) = default;
  };

  std::optional<FileEntry> base;  // the node's base, else its copy source; none: local only
  std::vector<Piece> pieces;      // cover [offset, offset + count) exactly
  std::int64_t count = 0;         // the bytes the read returns

  // The plan of [offset, offset + length) of the node of `inode`, cut at its visible size: the
  // base (or copy source) first, then the node's saved writes and truncations oldest first, zeros
  // where nothing was ever written. Only the payloads of writes that overlap the read are loaded.
  // With `expected`, only a live node that still shows exactly that entry is read; without it a
  // deleted node is read too. Throws KessaFailure 400 kInvalidRange (a negative offset, a length
  // outside 0...kMaximumLength, an end past the 64-bit range), 404 NamespaceStore::kNotFound, 412
  // kChanged, 400 kDirectory, 422 NamespaceStore::kIntegrity (the newest link is not the node's
  // last change; a write out of bounds; a stored command or payload that disagrees with its
  // link; a pending restore change), 404 MutationJournal::kNotFound for a linked row that is gone,
  // the row's integrity failures and the database's. The node's links come through `links`,
  // which hands out the list verified by an earlier read while the journal is unchanged.
  // REQUIRES: inside the caller's read transaction, with no write of its own.
  static NamespaceReadPlan build(HeldJournal& journal, NamespaceStore& store,
                                 NamespaceLinkMemo& links, const std::string& inode,
                                 std::int64_t offset, std::int64_t length,
                                 const std::optional<FileEntry>& expected);

  // The bytes of the plan. Base ranges come from `client`: with `cachedOnly` from its caches and
  // offline copies only (none, with no request sent, when one range is not held whole), else
  // through readRanges with offline copies allowed. Throws Cancelled when `stop` asks before a
  // piece, 422 NamespaceStore::kIntegrity when a base range has no base or the bytes do not add
  // up to `count`, and readRanges' failures.
  std::optional<Bytes> materialize(KessaClient& client, bool cachedOnly,
                                   std::stop_token stop = {}) const;

  // Lays [start, end) of `kind` over `pieces`: the covered parts take the new kind (a data range
  // takes `bytes` from index part.start - start), the uncovered remainders keep theirs. Nothing
  // is added where no piece was; start >= end changes nothing. REQUIRES: a data range's `bytes`
  // hold end - start bytes.
  static void replace(std::vector<Piece>& pieces, std::int64_t start, std::int64_t end,
                      Piece::Kind kind, ByteView bytes = {});
};

}  // namespace kessa
