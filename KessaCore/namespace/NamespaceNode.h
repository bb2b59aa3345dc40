// One file or folder of a drive's namespace: the record stored in one fs_nodes row, with what the
// user sees, the service's version underneath and the pending marks. docs/journal-namespace.md
// describes the record and the row. Plain value.
#pragma once

#include <cstdint>
#include <optional>

#include "KessaCore/journal/JournalVersion.h"
#include "KessaCore/journal/JsonWriter.h"
#include "KessaCore/records/FileEntry.h"
#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace kessa {

struct NamespaceNode {
  std::optional<FileEntry> base = {};        // the entry as the service last reported it
  std::optional<FileEntry> copySource = {};  // the remote file a clone copies, only without base
  FileEntry entry = {};                      // the node as the user sees it
  std::optional<Uuid> last = {};             // the newest saved change not yet reconciled
  std::optional<Uuid> barrier = {};          // another node's pending rename this node depends on
  bool deleted = false;                      // out of the visible tree; the row stays
  bool listed = false;                       // a folder whose children are known
  std::optional<double> observedAt = {};     // seconds since 1970 of the last remote state applied

  // A pending change of its own or a barrier.
  bool dirty() const { return last.has_value() || barrier.has_value(); }
  // The version a new saved change of this node expects: the result of `last`, else the base's
  // head, else the empty remote version.
  JournalVersion version() const;

  // The stored record: compact JSON, members in field order, absent optionals left out. Throws
  // EncodingError for a text that is not UTF-8 or a date that is not finite.
  Bytes record() const { return encode().record; }
  // Reads a record; unknown members are ignored. Throws DecodingError when "entry", "deleted" or
  // "listed" is missing or a member is malformed.
  static NamespaceNode fromRecord(ByteView record);

  // The metadata bytes charged for the node: 512 plus 2048 for every started 1024 bytes of the
  // larger JSON of `entry` and of `base` (or `copySource` without a base).
  std::int64_t cost() const { return encode().cost; }

  // The record and the cost together, each entry written once. Throws as record().
  struct Encoded {
    Bytes record;
    std::int64_t cost = 0;
  };
  Encoded encode() const;

  // The JSON of one entry as records embed it: members in field order.
  static OrderedJson entryJson(const FileEntry& entry);

  // Stored records and their charges depend on these: never change.
  static constexpr std::int64_t kCostBase = 512;
  static constexpr std::int64_t kCostPerKilobyte = 2048;
};

}  // namespace kessa
