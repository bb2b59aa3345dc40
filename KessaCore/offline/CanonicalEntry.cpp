/*
 * Compares file entries field by field, with texts judged by canonical Unicode equivalence and
 * numbers by plain equality. The full comparison and the looser member check share one rule for
 * optional texts.
 */
#include "KessaCore/offline/CanonicalEntry.h"

#include "platform/UnicodeText.h"

namespace kessa {

bool CanonicalEntry::equal(const FileEntry& first, const FileEntry& second) {
  return UnicodeText::canonicallyEqual(first.drive, second.drive) &&
         UnicodeText::canonicallyEqual(first.path, second.path) &&
         UnicodeText::canonicallyEqual(first.inode, second.inode) &&
         UnicodeText::canonicallyEqual(first.kind, second.kind) &&
         sameText(first.head, second.head) && first.size == second.size &&
         first.modified == second.modified && first.mode == second.mode &&
         sameText(first.xattrs, second.xattrs);
}

bool CanonicalEntry::sameText(const std::optional<std::string>& first,
                              const std::optional<std::string>& second) {
  // An absent text differs from an empty one. Past this line both optionals hold a value, so both
  // can be dereferenced.
  if (!first || !second) return !first && !second;
  return UnicodeText::canonicallyEqual(*first, *second);
}

// Path, times, kind and mode are left out, so a member that was only renamed still matches.
bool CanonicalEntry::sameMember(const FileEntry& member, const FileEntry& entry) {
  return UnicodeText::canonicallyEqual(member.drive, entry.drive) &&
         UnicodeText::canonicallyEqual(member.inode, entry.inode) &&
         sameText(member.head, entry.head) && member.size == entry.size;
}

}  // namespace kessa
