/*
 * Splits a CREATE name at its colons into a file path and a stream name. Each refusal returns an
 * empty optional, so a Parsed result always holds a converted path.
 */
#include "native-smb/smb/commands/StreamName.h"

#include <algorithm>

#include "native-smb/smb/SmbPath.h"

namespace smb {
namespace {

bool isDataType(std::string_view part) {
  constexpr std::string_view kData = "$DATA";
  return part.size() == kData.size() &&
         std::equal(part.begin(), part.end(), kData.begin(), [](char a, char b) {
           return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
         });
}

}  // namespace

std::optional<StreamName::Parsed> StreamName::parse(std::string_view name) {
  std::string text(name);
  // Turns both separators into one, so the single test for / below also catches a backslash in a
  // stream name.
  std::replace(text.begin(), text.end(), '\\', '/');
  const std::size_t colon = text.find(':');
  const std::optional<std::string> path = SmbPath::toFilesystem(text.substr(0, colon));
  if (!path) return std::nullopt;
  if (colon == std::string::npos) return Parsed{*path, {}};

  const std::string_view rest = std::string_view(text).substr(colon + 1);
  const std::size_t second = rest.find(':');
  const std::string_view stream = rest.substr(0, second);
  if (second != std::string_view::npos) {
    const std::string_view type = rest.substr(second + 1);
    if (type.find(':') != std::string_view::npos || !isDataType(type)) return std::nullopt;
  }
  if (stream.find('/') != std::string_view::npos || stream.find('\0') != std::string_view::npos ||
      stream == "$DATA") {
    return std::nullopt;
  }
  // Refuses a.txt: but lets a.txt::$DATA through, where second is 0 and the empty stream stands
  // for the file itself.
  if (stream.empty() && second == std::string_view::npos) return std::nullopt;
  return Parsed{*path, std::string(stream)};
}

}  // namespace smb
