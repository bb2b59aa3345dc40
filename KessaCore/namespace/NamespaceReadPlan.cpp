#include "KessaCore/namespace/NamespaceReadPlan.h"

#include <algorithm>
#include <limits>

#include "KessaCore/journal/MutationJournal.h"
#include "platform/Cancelled.h"

namespace kessa {
namespace {

using Kind = NamespaceReadPlan::Piece::Kind;
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

}  // namespace

void NamespaceReadPlan::replace(std::vector<Piece>& pieces, std::int64_t start, std::int64_t end,
                                Piece::Kind kind, ByteView bytes) {
  if (start >= end) return;
  std::vector<Piece> result;
  result.reserve(pieces.size() + 2);
  // A remainder of `piece` keeps its kind; a data range keeps only its own part of the bytes.
  const auto remainder = [](const Piece& piece, std::int64_t from, std::int64_t to) {
    Piece part{.start = from, .end = to, .kind = piece.kind, .bytes = {}};
    if (piece.kind == Kind::data) {
      part.bytes.assign(piece.bytes.begin() + (from - piece.start),
                        piece.bytes.begin() + (to - piece.start));
    }
    return part;
  };
  for (Piece& piece : pieces) {
    const std::int64_t lo = std::max(piece.start, start);
    const std::int64_t hi = std::min(piece.end, end);
    if (lo >= hi) {
      result.push_back(std::move(piece));
      continue;
    }
    if (piece.start < start) result.push_back(remainder(piece, piece.start, lo));
    Piece covered{.start = lo, .end = hi, .kind = kind, .bytes = {}};
    if (kind == Kind::data) {
      covered.bytes.assign(bytes.begin() + (lo - start), bytes.begin() + (hi - start));
    }
    result.push_back(std::move(covered));
    if (end < piece.end) result.push_back(remainder(piece, hi, piece.end));
  }
  pieces = std::move(result);
}

NamespaceReadPlan NamespaceReadPlan::build(HeldJournal& journal, NamespaceStore& store,
                                           NamespaceLinkMemo& links, const std::string& inode,
                                           std::int64_t offset, std::int64_t length,
                                           const std::optional<FileEntry>& expected) {
  if (offset < 0 || static_cast<std::uint64_t>(length) > kMaximumLength ||
      offset > kLargest - length) {
    throw KessaFailure(KessaFailure::kInvalidInput, kInvalidRange);
  }
  const NamespaceNode node = store.require(inode, !expected.has_value());
  if (expected && !(*expected == node.entry)) {
    throw KessaFailure(KessaFailure::kChanged, kChanged);
  }
  if (node.entry.isDirectory()) throw KessaFailure(KessaFailure::kInvalidInput, kDirectory);

  NamespaceReadPlan plan;
  plan.count = std::max<std::int64_t>(0, std::min(length, node.entry.size - offset));
  plan.base = node.base ? node.base : node.copySource;
  if (plan.count == 0) return plan;
  const std::int64_t end = offset + plan.count;

  plan.pieces.push_back(Piece{.start = offset, .end = end, .kind = Kind::zero, .bytes = {}});
  std::int64_t extent = 0;
  if (plan.base) {
    replace(plan.pieces, offset, std::min(end, plan.base->size), Kind::base);
    extent = plan.base->size;
  }

  for (const NamespaceLink& link : links.pendingLinks(journal.database(), store, node)) {
    if (const auto* truncate = link.command.as<JournalCommand::Truncate>()) {
      // A cut-off tail reads as zeros when the file grows again; a lengthening adds zeros.
      replace(plan.pieces, std::min(truncate->length, extent), std::max(truncate->length, extent),
              Kind::zero);
      extent = truncate->length;
    } else if (const auto* write = link.command.as<JournalCommand::Write>()) {
      const std::int64_t at = write->offset;
      const std::int64_t size = link.payloadCount;
      if (static_cast<std::uint64_t>(size) > kMaximumLength || at < 0 || at > kLargest - size) {
        throw NamespaceStore::integrityFailure();
      }
      if (extent < at) replace(plan.pieces, extent, at, Kind::zero);
      if (at < end && offset < at + size) {
        // Only a write the read sees has its payload loaded.
        const MutationRecord row = journal.record(link.id);
        if (!(row.command == link.command) ||
            static_cast<std::int64_t>(row.payload.size()) != size) {
          throw NamespaceStore::integrityFailure();
        }
        replace(plan.pieces, at, at + size, Kind::data, row.payload);
      }
      extent = std::max(extent, at + size);
    } else if (link.command.as<JournalCommand::Restore>()) {
      // A restore replaces the content with a service version the plan cannot see: reading
      // past it would return bytes the user never saved.
      throw NamespaceStore::integrityFailure();
    }
  }
  return plan;
}

std::optional<Bytes> NamespaceReadPlan::materialize(KessaClient& client, bool cachedOnly,
                                                    std::stop_token stop) const {
  const auto readBase = [&](std::int64_t start, std::int64_t size) -> std::optional<Bytes> {
    if (!base) throw NamespaceStore::integrityFailure();
    if (cachedOnly) return client.cachedRead(*base, start, size);
    return client.readRanges(*base, start, size, true, stop);
  };
  const auto counted = [&](Bytes bytes) {
    if (static_cast<std::int64_t>(bytes.size()) != count) throw NamespaceStore::integrityFailure();
    return bytes;
  };
  // An unchanged stretch is the read's own bytes, not copied again.
  if (pieces.size() == 1 && pieces.front().kind == Kind::base) {
    Cancelled::check(stop);
    std::optional<Bytes> read = readBase(pieces.front().start, count);
    if (!read) return std::nullopt;
    return counted(std::move(*read));
  }

  // When the caches hold the whole stretch of base under the read (the file was read before it
  // was changed), one lookup serves every base range; otherwise each is read by itself, and only
  // those go to the service.
  std::optional<Bytes> span;
  std::int64_t spanStart = 0;
  const auto first = std::find_if(pieces.begin(), pieces.end(),
                                  [](const Piece& piece) { return piece.kind == Kind::base; });
  const auto last = std::find_if(pieces.rbegin(), pieces.rend(),
                                 [](const Piece& piece) { return piece.kind == Kind::base; });
  if (base && first != pieces.end() && &*first != &*last) {
    spanStart = first->start;
    span = client.cachedRead(*base, spanStart, last->end - spanStart);
    if (span && static_cast<std::int64_t>(span->size()) != last->end - spanStart) span.reset();
  }
  // A span from the read's first byte to its last is the result already: only the saved bytes
  // and the zeros are written over it.
  if (span && first == pieces.begin() && last == pieces.rbegin()) {
    for (const Piece& piece : pieces) {
      Cancelled::check(stop);
      const std::int64_t size = piece.end - piece.start;
      const auto at = span->begin() + (piece.start - spanStart);
      if (piece.kind == Kind::zero) std::fill(at, at + size, 0);
      if (piece.kind == Kind::data) {
        if (static_cast<std::int64_t>(piece.bytes.size()) != size) {
          throw NamespaceStore::integrityFailure();
        }
        std::copy(piece.bytes.begin(), piece.bytes.end(), at);
      }
    }
    return counted(std::move(*span));
  }

  Bytes result;
  result.reserve(static_cast<std::size_t>(count));
  for (const Piece& piece : pieces) {
    Cancelled::check(stop);
    const std::int64_t size = piece.end - piece.start;
    switch (piece.kind) {
      case Kind::base: {
        if (span) {
          const auto from = span->begin() + (piece.start - spanStart);
          result.insert(result.end(), from, from + size);
          break;
        }
        std::optional<Bytes> read = readBase(piece.start, size);
        if (!read) return std::nullopt;
        result.insert(result.end(), read->begin(), read->end());
        break;
      }
      case Kind::zero:
        result.resize(result.size() + static_cast<std::size_t>(size));
        break;
      case Kind::data:
        result.insert(result.end(), piece.bytes.begin(), piece.bytes.end());
        break;
    }
  }
  return counted(std::move(result));
}

}  // namespace kessa
