// How the launcher matches and orders titles, through ICU in the user's locale: containment that
// ignores letter case and accents, and the file manager's order (letters compared at primary
// strength, so case and accents do not count; digit runs compared by value, "a2" before "a10").
// Stateless for callers; each thread keeps its own collator and transliterator, so it is safe
// for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace varnex {

class LauncherText {
 public:
  // True when `text` holds `query` once both have no accents and no letter case; an empty
  // query is held by every text.
  static bool contains(std::string_view text, std::string_view query);
  // True when `text` lowered in the user's locale begins with `query` lowered the same way.
  static bool startsWithLowered(std::string_view text, std::string_view query);
  // Negative, zero or positive as `first` sorts before, with or after `second`.
  static int compare(std::string_view first, std::string_view second);
  // The bytes that order as compare() does: sortKey(a) < sortKey(b) exactly when a sorts before
  // b, equal keys for texts that compare equal. Made once per text, they spare a sort the
  // collation of every comparison.
  static std::string sortKey(std::string_view text);
  // `text` without accents and letter case (what contains() compares), as UTF-8.
  static std::string folded(std::string_view text);
};

}  // namespace varnex
