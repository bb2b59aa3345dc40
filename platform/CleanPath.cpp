/*
 * Splits the path at slashes, keeps the surviving elements on a stack of views into the caller's
 * text, and joins them again.
 */
#include "platform/CleanPath.h"

#include <algorithm>
#include <vector>

namespace kessa {

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      // For "/a/../../b" the second ".." finds the stack empty and is dropped, giving "/b".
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

}  // namespace kessa
