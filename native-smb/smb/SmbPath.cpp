#include "native-smb/smb/SmbPath.h"

#include <algorithm>
#include <vector>

namespace smb {

std::optional<std::string> SmbPath::toFilesystem(std::string_view name) {
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (slashed.find(':') != std::string::npos) return std::nullopt;
  return clean(slashed);
}

std::string SmbPath::toSmb(std::string_view path) {
  std::string name(path);
  std::replace(name.begin(), name.end(), '/', '\\');
  if (!name.empty() && name.front() == '\\') name.erase(0, 1);
  return name;
}

std::string SmbPath::clean(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    start = end + 1;
  }
  if (elements.empty()) return "/";
  std::string cleaned;
  for (const std::string_view element : elements) {
    cleaned += '/';
    cleaned += element;
  }
  return cleaned;
}

std::string SmbPath::join(std::string_view folder, std::string_view element) {
  std::string joined(folder);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += element;
  return joined;
}

std::optional<std::string> SmbPath::renamed(std::string_view path, std::string_view from,
                                            std::string_view to) {
  if (!path.starts_with(from)) return std::nullopt;
  const std::string_view rest = path.substr(from.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != ':') return std::nullopt;
  return std::string(to) + std::string(rest);
}

}  // namespace smb
