/*
 * Picks a symbol name from the entry's kind first, then from a fixed table of extensions. The
 * views it returns point at string literals, so callers may keep them.
 */
#include "VarnexKessa/browser/view/FileSymbol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace varnex {

std::string_view FileSymbol::of(const kessa::FileEntry& entry) {
  // Checked before the name, so a folder called "trip.png" stays a folder.
  if (entry.kind == "directory") return "folder";
  const std::string name = entry.name();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "doc";
  // Only the part after the last dot counts: "a.tar.gz" gives "gz", and a name ending in a dot
  // gives an empty extension, which ends as "doc".
  std::string extension = name.substr(dot + 1);
  // Taken as unsigned char because tolower is undefined for the negative values that non-ASCII
  // bytes can have.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTable = {{
      {"png", "photo"},
      {"jpg", "photo"},
      {"jpeg", "photo"},
      {"gif", "photo"},
      {"heic", "photo"},
      {"webp", "photo"},
      {"mp4", "film"},
      {"mov", "film"},
      {"mp3", "waveform"},
      {"wav", "waveform"},
      {"m4a", "waveform"},
      {"pdf", "doc.richtext"},
  }};
  for (const auto& [known, symbol] : kTable)
    if (extension == known) return symbol;
  return "doc";
}

}  // namespace varnex
