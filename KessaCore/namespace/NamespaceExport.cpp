/*
 * Rebuilds a file's bytes by replaying its pending changes in order into the stage, while a list
 * of pieces tracks which parts of the source no change has replaced. It first makes sure that the
 * requested entry still describes the node, or one of its pending versions. Payloads go straight
 * into the stage; the source's own bytes are only reported as ranges, for the caller to fetch.
 */
#include "KessaCore/namespace/NamespaceExport.h"

#include <algorithm>
#include <limits>

#include "KessaCore/namespace/NamespaceHistory.h"
#include "KessaCore/namespace/NamespaceReadPlan.h"
#include "platform/Cancelled.h"

namespace kessa {
namespace {

using C = JournalCommand;
using Piece = NamespaceReadPlan::Piece;

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

}  // namespace

ExportSnapshot NamespaceExport::stage(const FileEntry& entry, FileExportStage& stage,
                                      bool includingDeleted, bool historical,
                                      std::stop_token stop) {
  const NamespaceNode node = store_.require(entry.inode, includingDeleted);
  std::vector<NamespaceLink> links = store_.pendingLinks(node);
  if (historical) {
    // The version right after its change: the changes up to it, and a replay that agrees.
    const auto refresh = [] { return KessaFailure(KessaFailure::kChanged, kRefreshHistory); };
    // A version is found by its head alone; once its change has left the pending list, there is
    // nothing to rebuild it from.
    const auto chosen = std::find_if(links.begin(), links.end(), [&](const NamespaceLink& link) {
      return entry.head == NamespaceHistory::versionHead(link.id);
    });
    if (!entry.head || chosen == links.end()) throw refresh();
    // Later changes must go, or their bytes would end up in the older version.
    links.erase(chosen + 1, links.end());
    // The limit of 1 yields the last remaining link's version, which is the chosen one.
    const std::vector<LocalFileVersion> versions =
        NamespaceHistory::historicalEntries(node, links, 1, std::nullopt, stop);
    if (versions.empty() || !versions.back().entry.matchesHistory(entry)) throw refresh();
  } else if (!(node.entry == entry)) {
    throw KessaFailure(KessaFailure::kChanged, kChanged);
  }
  if (entry.isDirectory()) throw KessaFailure(KessaFailure::kInvalidInput, kFolder);

  const std::optional<FileEntry> source = node.base ? node.base : node.copySource;
  std::int64_t size = source ? source->size : 0;
  stage.resize(size);
  // The cloud's part of the file: base pieces are still to be copied, zero ones are not.
  std::vector<Piece> remote;
  if (size > 0)
    remote.push_back(Piece{.start = 0, .end = size, .kind = Piece::Kind::base, .bytes = {}});

  for (const NamespaceLink& link : links) {
    Cancelled::check(stop);
    const MutationRecord row = journal_.record(link.id);
    if (!(row.command == link.command) ||
        static_cast<std::int64_t>(row.payload.size()) != link.payloadCount) {
      throw NamespaceStore::integrityFailure();
    }
    row.command.validate(row.payload);
    if (const auto* write = row.command.as<C::Write>()) {
      const auto count = static_cast<std::int64_t>(row.payload.size());
      // Queue order matters: where two writes overlap, the later one overwrites the earlier.
      stage.write(row.payload, write->offset, stop);
      // These bytes are now staged and must not be fetched over: 20 bytes written at 40 into a
      // base of 100 leave 0 to 40 and 60 to 100 to copy.
      NamespaceReadPlan::replace(remote, write->offset, write->offset + count, Piece::Kind::zero);
      size = std::max(size, write->offset + count);
    } else if (const auto* truncate = row.command.as<C::Truncate>()) {
      // Shrinking drops the source's tail for good. A base of 100 cut to 40 and lengthened to 80
      // still copies only 0 to 40, and the rest reads as zeros.
      if (truncate->length < size) {
        NamespaceReadPlan::replace(remote, truncate->length, kLargest, Piece::Kind::zero);
      }
      if (truncate->length < 0 || truncate->length > FileExportStage::kMaximumSize) {
        throw KessaFailure(KessaFailure::kInvalidData, kInvalidSize);
      }
      stage.resize(truncate->length);
      size = truncate->length;
    } else if (row.command.as<C::Restore>()) {
      throw NamespaceStore::integrityFailure();
    }
  }
  // The size reached by replay must equal the entry's, or links and node disagree.
  if (size != entry.size) throw NamespaceStore::integrityFailure();

  ExportSnapshot snapshot{.base = source};
  for (const Piece& piece : remote) {
    if (piece.kind == Piece::Kind::base) {
      snapshot.remoteRanges.push_back({.lower = piece.start, .upper = piece.end});
    }
  }
  return snapshot;
}

}  // namespace kessa
