// The name of one range file, "<offset>_<length>_<digest>.range", and its grammar
// (docs/range-cache-folders.md). Immutable value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kessa {

struct RangeFileName {
  // Bytes in one range file at the most. Range files on disk depend on it: never change.
  static constexpr std::int64_t kMaximumLength = 8'388'608;

  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::string digest;  // as the name spells it

  // The pieces of `fileName` when its extension (after the last ".") is "range" and the rest,
  // split at every "_" with empty pieces dropped, gives exactly three pieces: a decimal offset
  // that fits int64, a decimal length from 1 to kMaximumLength, and a third piece taken as the
  // digest text without a test of its form. None for any other name.
  static std::optional<RangeFileName> parse(std::string_view fileName);
  // True when the extension of `fileName` (after its last ".") is "range", whatever the rest.
  static bool hasExtension(std::string_view fileName);

  // True when the digest text is 64 lowercase hexadecimal digits.
  bool hasDigestForm() const;
  // offset + length; none when that passes the largest int64.
  std::optional<std::int64_t> end() const;
  // The file name: decimal offset without leading zeros, "_", decimal length, "_", digest,
  // ".range".
  std::string text() const;
};

}  // namespace kessa
