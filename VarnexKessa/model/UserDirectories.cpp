/*
 * Finds the user's download folder by reading a small settings file whole and scanning its lines.
 * downloads() bounds and loads the file, then parse() matches lines against the key, using
 * quoted() to undo the quoting and trimmed() to drop blanks. A malformed line is skipped without
 * ending the scan or undoing an earlier match.
 */
#include "VarnexKessa/model/UserDirectories.h"

#include <fstream>
#include <string>

namespace varnex {

namespace fs = std::filesystem;

namespace {

// The carriage return counts as a blank, so lines ending in CR LF parse like the others.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The value between the quotes of `text` (which begins with the opening quote), backslashes
// taken away; none without a closing quote, with a NUL, or with anything after the closing quote.
std::optional<std::string> quoted(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') return std::nullopt;
    if (c == '"') {
      if (!trimmed(text.substr(i + 1)).empty()) return std::nullopt;
      return value;
    }
    if (c == '\\') {
      // Steps onto the escaped character, which is then kept without being tested as a quote:
      // "a\"b" gives a"b. A backslash as the last character has nothing to escape and voids the
      // value.
      if (++i == text.size() || text[i] == '\0') return std::nullopt;
      c = text[i];
    }
    value.push_back(c);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> UserDirectories::parse(std::string_view text, std::string_view name,
                                               const fs::path& home) {
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<fs::path> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with(key)) continue;
    const std::string_view rest = trimmed(line.substr(key.size()));
    // The prefix test alone would also accept a longer name such as XDG_DOWNLOAD_DIRS; requiring
    // the equals sign next rules it out.
    if (!rest.starts_with('=')) continue;
    const std::optional<std::string> value = quoted(trimmed(rest.substr(1)));
    if (!value) continue;
    constexpr std::string_view kHome = "$HOME";
    if (*value == kHome) {
      found = home;
    } else if (value->starts_with("$HOME/")) {
      // The slash is skipped as well, since appending a path that begins with one would replace
      // `home` instead of extending it.
      found = home / value->substr(kHome.size() + 1);
    } else if (value->starts_with('/')) {
      found = fs::path(*value);
    }
  }
  return found;
}

std::optional<fs::path> UserDirectories::downloads(const DefaultPaths& paths) {
  const fs::path file = paths.configHome / "user-dirs.dirs";
  std::error_code failed;
  const auto size = fs::file_size(file, failed);
  // Checked before the buffer is allocated, so the file's size cannot demand more than the limit.
  if (failed || size > static_cast<std::uintmax_t>(kMaximumFile)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  // A file that shrank since its size was taken gives a short read, which counts as a failure.
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
  const std::optional<fs::path> folder = parse(text, "DOWNLOAD", paths.home);
  if (!folder || !fs::is_directory(*folder, failed)) return std::nullopt;
  return folder;
}

}  // namespace varnex
