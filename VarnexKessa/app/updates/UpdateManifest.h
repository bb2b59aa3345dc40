// The release an update feed offers, read from the exact bytes of feed.json after their signature
// was checked (format: docs/update-feed.md). Immutable value; parse() is safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace varnex {

struct UpdateManifest {
  // The largest feed.json read.
  static constexpr std::size_t kMaximumBytes = 64 * 1024;
  // The largest archive a manifest may name.
  static constexpr std::int64_t kMaximumArchiveBytes = std::int64_t{4} << 30;

  std::uint64_t build = 0;  // the machine build, a positive decimal number: newer is larger
  std::string version;      // shown to the user
  std::string archiveUrl;   // https, on the feed's host
  std::int64_t size = 0;    // the archive's bytes
  std::string sha256;       // the archive's digest, 64 lowercase hexadecimal digits
  double expires = 0;       // wall-clock seconds since 1970 from which the manifest is stale

  // The manifest in `bytes`. Throws kessa::KessaFailure (kInvalidData) when they are not one JSON
  // object with every member above of its type and within its bounds: a build of 1 to 18 digits
  // without a leading zero, a version of 1 to 64 printable characters, a size from 1 to
  // kMaximumArchiveBytes, a well-formed digest. The URL is checked by the updater.
  static UpdateManifest parse(kessa::ByteView bytes);

  // `text` as a build number: 1 to 18 decimal digits without a leading zero; else none.
  static std::optional<std::uint64_t> buildNumber(const std::string& text);
};

}  // namespace varnex
