/*
 * Counts the bytes of a file that hold data by replaying its pending changes over a set of ranges.
 * The source fills the first range, writes add ranges, truncations cut them, and the lengths left
 * are summed. A base of 100, truncated to 40, lengthened to 200 and written with 10 bytes at 150,
 * holds 50.
 */
#include "KessaCore/namespace/NamespaceAllocation.h"

#include <iterator>
#include <limits>
#include <map>

#include "KessaCore/namespace/NamespaceStore.h"

namespace kessa {
namespace {

// Disjoint ranges of data, start to end, none touching another.
using Ranges = std::map<std::int64_t, std::int64_t>;

// Merges touching ranges too, which keeps the map disjoint: holding 10 to 20 between 0 to 10 and
// 20 to 30 leaves the one range 0 to 30.
void hold(Ranges& ranges, std::int64_t start, std::int64_t end) {
  if (start >= end) return;
  auto next = ranges.upper_bound(start);
  if (next != ranges.begin() && std::prev(next)->second >= start) {
    --next;
    start = next->first;
    end = std::max(end, next->second);
    next = ranges.erase(next);
  }
  while (next != ranges.end() && next->first <= end) {
    end = std::max(end, next->second);
    next = ranges.erase(next);
  }
  ranges.emplace(start, end);
}

// Only the last range left can reach past `at`, since the ranges are disjoint and sorted.
void cut(Ranges& ranges, std::int64_t at) {
  ranges.erase(ranges.lower_bound(at), ranges.end());
  if (!ranges.empty() && ranges.rbegin()->second > at) ranges.rbegin()->second = at;
}

}  // namespace

std::int64_t NamespaceAllocation::heldBytes(const NamespaceNode& node,
                                            const std::vector<NamespaceLink>& pending) {
  Ranges ranges;
  const std::optional<FileEntry>& source = node.base ? node.base : node.copySource;
  if (source) hold(ranges, 0, source->size);
  for (const NamespaceLink& link : pending) {
    if (link.command.as<JournalCommand::Create>()) {
      ranges.clear();
    } else if (const auto* truncate = link.command.as<JournalCommand::Truncate>()) {
      cut(ranges, truncate->length);
    } else if (const auto* write = link.command.as<JournalCommand::Write>()) {
      // Subtracting here keeps the addition below from overflowing.
      if (write->offset < 0 || link.payloadCount < 0 ||
          write->offset > std::numeric_limits<std::int64_t>::max() - link.payloadCount) {
        throw NamespaceStore::integrityFailure();
      }
      hold(ranges, write->offset, write->offset + link.payloadCount);
    } else if (link.command.as<JournalCommand::Restore>()) {
      return node.entry.size;
    }
  }
  cut(ranges, node.entry.size);
  std::int64_t held = 0;
  for (const auto& [start, end] : ranges) held += end - start;
  return held;
}

}  // namespace kessa
