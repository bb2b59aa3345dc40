/*
 * Turns start arguments into lines of text and back. Both directions share accepts(), whose ban on
 * control characters lets a newline end each URL without escaping. of() skips what it cannot take,
 * while parse() refuses the whole message at the first bad line.
 */
#include "VarnexKessa/app/InstanceMessage.h"

#include <algorithm>

namespace varnex {

bool InstanceMessage::accepts(std::string_view url) {
  // Bytes from 0x80 up fail either way: as a signed char they are negative, as an unsigned one
  // they exceed 0x7f.
  return url.starts_with(kScheme) && url.size() <= kMaximumUrlBytes &&
         std::all_of(url.begin(), url.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

InstanceMessage InstanceMessage::of(const std::vector<std::string>& arguments) {
  InstanceMessage message;
  for (const std::string& argument : arguments)
    if (accepts(argument) && message.urls.size() < kMaximumUrls) message.urls.push_back(argument);
  return message;
}

std::string InstanceMessage::encode() const {
  std::string bytes;
  for (const std::string& url : urls) bytes += url + "\n";
  return bytes;
}

std::optional<InstanceMessage> InstanceMessage::parse(std::string_view bytes) {
  if (bytes.size() > kMaximumBytes) return std::nullopt;
  InstanceMessage message;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    // A 17th line is refused before it is read. Empty input skips the loop and gives a valid
    // message without URLs.
    if (end == std::string_view::npos || message.urls.size() == kMaximumUrls) return std::nullopt;
    const std::string_view url = bytes.substr(0, end);
    if (!accepts(url)) return std::nullopt;
    message.urls.emplace_back(url);
    bytes.remove_prefix(end + 1);
  }
  return message;
}

}  // namespace varnex
