// Comparisons of FileEntry values in which texts count as equal when they are canonically
// equivalent Unicode, the rule every offline-store lookup follows. Stateless; safe for
// concurrent use.
#pragma once

#include <optional>
#include <string>

#include "KessaCore/records/FileEntry.h"

namespace kessa {

class CanonicalEntry {
 public:
  // All nine fields: texts canonically, numbers exactly, optionals equal when both are absent.
  static bool equal(const FileEntry& first, const FileEntry& second);
  // Two optional texts (a head, extended attributes): both absent, or both present and
  // canonically equal.
  static bool sameText(const std::optional<std::string>& first,
                       const std::optional<std::string>& second);
  // The same drive, inode, head and size: how a kept folder's member is recognised.
  static bool sameMember(const FileEntry& member, const FileEntry& entry);
};

}  // namespace kessa
