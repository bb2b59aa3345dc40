/*
 * Looks up a reply header by a linear scan and returns a copy of its value, so the result outlives
 * the response.
 */
#include "platform/HttpResponse.h"

#include <algorithm>
#include <cctype>

namespace kessa {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto sameName = [name](const std::pair<std::string, std::string>& header) {
    return std::equal(header.first.begin(), header.first.end(), name.begin(), name.end(),
                      [](char a, char b) {
                        // std::tolower is undefined for most negative values, which a char above
                        // 0x7F may be.
                        return std::tolower(static_cast<unsigned char>(a)) ==
                               std::tolower(static_cast<unsigned char>(b));
                      });
  };
  auto found = std::find_if(headers.begin(), headers.end(), sameName);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

}  // namespace kessa
