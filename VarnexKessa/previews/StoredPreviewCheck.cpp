/*
 * Decides from the signature, the image size and the chunk headers alone whether bytes are an
 * acceptable still PNG. Pixel data is not unpacked and chunk check values are not compared.
 */
#include "VarnexKessa/previews/StoredPreviewCheck.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "VarnexKessa/previews/PreviewLimits.h"

namespace varnex {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// A chunk's length, type and check value around its data.
constexpr std::size_t kChunkFrame = 12;
constexpr std::uint32_t kIhdrLength = 13;

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

bool isType(const std::uint8_t* p, const char* type) { return std::memcmp(p, type, 4) == 0; }

}  // namespace

bool StoredPreviewCheck::accepts(kessa::ByteView bytes) {
  if (bytes.size() > static_cast<std::size_t>(preview::kStoredLimit)) return false;
  // The smallest input that holds the signature and a whole IHDR chunk is 8 + 12 + 13 = 33 bytes,
  // which keeps the fixed offsets read below inside the data.
  if (bytes.size() < kSignature.size() + kChunkFrame + kIhdrLength) return false;
  if (std::memcmp(bytes.data(), kSignature.data(), kSignature.size()) != 0) return false;

  std::size_t at = kSignature.size();
  const std::uint8_t* ihdr = bytes.data() + at;
  if (bigEndian32(ihdr) != kIhdrLength || !isType(ihdr + 4, "IHDR")) return false;
  const std::uint32_t width = bigEndian32(ihdr + 8);
  const std::uint32_t height = bigEndian32(ihdr + 12);
  if (width < 1 || width > preview::kMaxSide || height < 1 || height > preview::kMaxSide) {
    return false;
  }

  // Walk the chunk headers: every chunk must fit, none may be acTL, and IEND must come.
  while (bytes.size() - at >= kChunkFrame) {
    const std::uint8_t* chunk = bytes.data() + at;
    const std::uint32_t length = bigEndian32(chunk);
    // Subtracts from what is left, at least 12 here, so nothing wraps: with 40 bytes left a length
    // of 28 passes and 29 is refused. An accepted chunk so never moves `at` past the end.
    if (length > bytes.size() - at - kChunkFrame) return false;
    if (isType(chunk + 4, "acTL")) return false;
    if (isType(chunk + 4, "IEND")) return true;
    at += kChunkFrame + length;
  }
  return false;
}

}  // namespace varnex
