#include "native-smb/smb/commands/Wildcard.h"

#include <cstddef>
#include <optional>
#include <string>

#include "platform/UnicodeText.h"

namespace smb {
namespace {

using Text = std::u32string;

// One character at `at`, "\" escapes included; advances `at`. None at the end or for a "\" that
// escapes nothing.
std::optional<char32_t> literal(const Text& pattern, std::size_t& at) {
  if (at >= pattern.size()) return std::nullopt;
  if (pattern[at] == U'\\') {
    if (++at >= pattern.size()) return std::nullopt;
  }
  return pattern[at++];
}

// The class that begins after the "[" at `at`: whether `c` is in it (an empty optional for a
// malformed class); advances `at` past the closing "]".
std::optional<bool> inClass(const Text& pattern, std::size_t& at, char32_t c) {
  const bool negated = at < pattern.size() && pattern[at] == U'^';
  if (negated) ++at;
  bool found = false;
  bool any = false;
  while (at < pattern.size() && pattern[at] != U']') {
    if (pattern[at] == U'-') return std::nullopt;
    const std::optional<char32_t> low = literal(pattern, at);
    if (!low) return std::nullopt;
    char32_t high = *low;
    if (at < pattern.size() && pattern[at] == U'-') {
      ++at;
      if (at >= pattern.size() || pattern[at] == U']' || pattern[at] == U'-') return std::nullopt;
      const std::optional<char32_t> end = literal(pattern, at);
      if (!end || *end < *low) return std::nullopt;
      high = *end;
    }
    found = found || (*low <= c && c <= high);
    any = true;
  }
  if (at >= pattern.size() || !any) return std::nullopt;
  ++at;  // the "]"
  return found != negated;
}

// True when the whole pattern is well formed; checked once, so that a pattern that fails to
// match early still counts as malformed.
bool wellFormed(const Text& pattern) {
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern[at] == U'[') {
      ++at;
      if (!inClass(pattern, at, 0)) return false;
    } else if (pattern[at] == U'*' || pattern[at] == U'?') {
      ++at;
    } else if (!literal(pattern, at)) {
      return false;
    }
  }
  return true;
}

// Matches a well-formed pattern by backtracking to the last "*" only, which keeps the work
// linear in the name for each star.
bool matchesWellFormed(const Text& pattern, const Text& name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::optional<std::pair<std::size_t, std::size_t>> star;  // (pattern after "*", name there)
  while (n < name.size()) {
    bool step = false;
    if (p < pattern.size()) {
      if (pattern[p] == U'*') {
        star = {{++p, n}};
        continue;
      }
      std::size_t next = p;
      if (pattern[p] == U'?') {
        step = true;
        ++next;
      } else if (pattern[p] == U'[') {
        ++next;
        step = *inClass(pattern, next, name[n]);
      } else {
        step = *literal(pattern, next) == name[n];
      }
      if (step) {
        p = next;
        ++n;
        continue;
      }
    }
    if (!star) return false;
    p = star->first;
    n = ++star->second;
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool Wildcard::matches(std::string_view pattern, std::string_view name) {
  const Text upperPattern =
      kessa::UnicodeText::codePoints(kessa::UnicodeText::simpleUpperCased(pattern));
  if (!wellFormed(upperPattern)) return false;
  return matchesWellFormed(
      upperPattern, kessa::UnicodeText::codePoints(kessa::UnicodeText::simpleUpperCased(name)));
}

}  // namespace smb
