// The tie between one saved change and the node it changed: the record stored in one fs_links
// row while the change waits for its commit receipt. docs/journal-namespace.md describes it.
// Plain value.
#pragma once

#include <cstdint>
#include <string>

#include "KessaCore/journal/JournalCommand.h"
#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace kessa {

struct NamespaceLink {
  Uuid id;                        // the saved change, as its mutations.id
  std::string inode;              // the node's entry.inode when the change was made
  JournalCommand command;         // the change's command, as the queue stores it
  std::int64_t payloadCount = 0;  // the byte length of the change's payload

  // The stored record: compact JSON, members in field order, the command in field order too.
  // Throws EncodingError for a text that is not UTF-8 or a date that is not finite.
  Bytes record() const;
  // Reads a record; unknown members are ignored, all four are required. Throws DecodingError.
  static NamespaceLink fromRecord(ByteView record);
};

}  // namespace kessa
