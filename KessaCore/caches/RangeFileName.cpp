/*
 * Turns file names into an offset, a length and a digest text, and back. parse() cuts the name at
 * underscores and passes the first two pieces through decimal(). text() need not give back the
 * name that was read: "007__5_ab.range" is read as 7, 5 and "ab" and written as "7_5_ab.range".
 */
#include "KessaCore/caches/RangeFileName.h"

#include <charconv>
#include <limits>
#include <vector>

#include "platform/Sha256.h"

namespace kessa {
namespace {

constexpr std::string_view kExtension = "range";

// A piece made of ASCII digits alone that fits int64; no sign, no blanks.
std::optional<std::int64_t> decimal(std::string_view piece) {
  // std::from_chars takes a leading minus for a signed type, so the first character is tested
  // here; the end check below catches anything after the digits.
  if (piece.empty() || piece.front() < '0' || piece.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t cut = text.find('_');
    const std::string_view piece = text.substr(0, cut);
    if (!piece.empty()) pieces.push_back(piece);
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return pieces;
}

}  // namespace

bool RangeFileName::hasExtension(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  // Without the npos test, dot + 1 would wrap to 0 and a file named just "range" would pass.
  return dot != std::string_view::npos && fileName.substr(dot + 1) == kExtension;
}

std::optional<RangeFileName> RangeFileName::parse(std::string_view fileName) {
  if (!hasExtension(fileName)) return std::nullopt;
  const std::vector<std::string_view> pieces =
      nonEmptyPieces(fileName.substr(0, fileName.rfind('.')));
  if (pieces.size() != 3) return std::nullopt;
  const std::optional<std::int64_t> offset = decimal(pieces[0]);
  const std::optional<std::int64_t> length = decimal(pieces[1]);
  if (!offset || !length || *length < 1 || *length > kMaximumLength) return std::nullopt;
  return RangeFileName{*offset, *length, std::string(pieces[2])};
}

bool RangeFileName::hasDigestForm() const { return Sha256::isHexDigest(digest); }

std::optional<std::int64_t> RangeFileName::end() const {
  // Compared by subtraction, because the sum itself could overflow; this relies on length not
  // being negative, which parse() ensures.
  if (offset > std::numeric_limits<std::int64_t>::max() - length) return std::nullopt;
  return offset + length;
}

std::string RangeFileName::text() const {
  std::string name = std::to_string(offset);
  name += '_';
  name += std::to_string(length);
  name += '_';
  name += digest;
  name += '.';
  name += kExtension;
  return name;
}

}  // namespace kessa
