#include "native-smb/mount/BridgePath.h"

#include <vector>

namespace nativemount {

std::string BridgePath::cleaned(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string_view element : elements) {
    result += '/';
    result += element;
  }
  return result.empty() ? "/" : result;
}

BridgePath::Split BridgePath::split(std::string_view path) {
  const std::size_t colon = path.find(':');
  if (colon == std::string_view::npos) return {cleaned(path), ""};
  return {cleaned(path.substr(0, colon)), std::string(path.substr(colon + 1))};
}

std::string BridgePath::lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace nativemount
