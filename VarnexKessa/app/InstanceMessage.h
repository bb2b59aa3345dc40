// What a second start of the app hands to the running one (format: docs/instance-hand-off.md):
// the app URLs it was started with, or none, which asks the running app to come forward. Parsed
// from bytes of another process, so every bound is checked. Immutable value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnex {

struct InstanceMessage {
  // Bounds of the hand-off: never raise without the format's page.
  static constexpr std::size_t kMaximumUrls = 16;
  static constexpr std::size_t kMaximumUrlBytes = 8192;
  static constexpr std::size_t kMaximumBytes = kMaximumUrls * (kMaximumUrlBytes + 1);
  // The only scheme handed over.
  static constexpr std::string_view kScheme = "varnex-kessa:";

  std::vector<std::string> urls;  // empty: "reopen"

  // True when `url` may be handed over: it starts with kScheme, has at most kMaximumUrlBytes
  // bytes, and only visible ASCII characters.
  static bool accepts(std::string_view url);
  // The message of the arguments `arguments` that accepts() takes (the others are dropped), at
  // most kMaximumUrls of them (the first ones).
  static InstanceMessage of(const std::vector<std::string>& arguments);

  // Each URL followed by "\n". REQUIRES: every URL accepted, at most kMaximumUrls.
  std::string encode() const;
  // The message of `bytes`; none when any line breaks a rule above, the last line has no "\n",
  // or there are more than kMaximumUrls lines.
  static std::optional<InstanceMessage> parse(std::string_view bytes);
};

}  // namespace varnex
