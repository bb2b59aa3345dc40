#include "platform/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kessa {
namespace {

// Set in the value of every character outside the alphabet; no digit value has it.
constexpr std::uint8_t kNotInAlphabet = 0x80;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotInAlphabet);
  for (std::size_t index = 0; index < kAlphabet.size(); ++index) {
    values[static_cast<unsigned char>(kAlphabet[index])] = static_cast<std::uint8_t>(index);
  }
  return values;
}();

// The two digits of every 12-bit group, first digit first: one look-up writes two characters.
constexpr std::array<std::array<char, 2>, 4096> kDigitPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t group = 0; group < pairs.size(); ++group) {
    pairs[group] = {kAlphabet[group >> 6], kAlphabet[group & 0x3F]};
  }
  return pairs;
}();

std::size_t encodedLength(std::size_t count) { return (count + 2) / 3 * 4; }

#if defined(__x86_64__)

// Mount reads and writes carry up to 1 MiB as base64 each way; with the vector units the
// conversion costs a fraction of the pipe transfer instead of several times it. The method is
// the well-known one of byte shuffles and multiplies, 24 bytes to 32 digits per step.
bool hasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// Encodes whole 24-byte blocks while 28 bytes remain (the upper half's load reads 16 bytes from
// the 13th); answers how many bytes it encoded, 32 digits for each 24.
__attribute__((target("avx2"))) std::size_t encodeBlocks(const std::uint8_t* from,
                                                         std::size_t count, char* into) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i shifts =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t done = 0;
  for (; count - done >= 28; done += 24, into += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done + 12));
    __m256i input = _mm256_shuffle_epi8(_mm256_set_m128i(high, low), spread);
    // Each 32-bit lane holds three bytes; take their four 6-bit digits apart, one per byte.
    const __m256i first = _mm256_mulhi_epu16(_mm256_and_si256(input, _mm256_set1_epi32(0x0fc0fc00)),
                                             _mm256_set1_epi32(0x04000040));
    const __m256i second = _mm256_mullo_epi16(
        _mm256_and_si256(input, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
    const __m256i digits = _mm256_or_si256(first, second);
    // Digit to character: the offset of its range, found by a shuffle of the range's index.
    __m256i range = _mm256_subs_epu8(digits, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), digits);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i text = _mm256_add_epi8(_mm256_shuffle_epi8(shifts, range), digits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(into), text);
  }
  return done;
}

// Decodes whole 32-digit blocks of `count` digits (no padding among them), 24 bytes for each;
// answers how many digits it decoded, or stops before a block holding a character outside the
// alphabet (the caller's scalar loop then finds it).
__attribute__((target("avx2"))) std::size_t decodeBlocks(const unsigned char* from,
                                                         std::size_t count, std::uint8_t* into) {
  const __m256i lowNibbleClass =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A,  //
                       0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A);
  const __m256i highNibbleClass =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10,  //
                       0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10);
  const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0,
                                          0,  //
                                          0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8(0x2F);
  const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                          1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t done = 0;
  for (; count - done >= 32; done += 32, into += 24) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + done));
    // 0x2F keeps the nibble and one bit the shuffles ignore, so "/" can be told apart below.
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
    const __m256i low = _mm256_and_si256(text, slash);
    // A character is in the alphabet exactly when its two nibbles' classes share no bit.
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowNibbleClass, low),
                            _mm256_shuffle_epi8(highNibbleClass, high))) {
      break;
    }
    const __m256i isSlash = _mm256_cmpeq_epi8(text, slash);
    const __m256i digits =
        _mm256_add_epi8(text, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(isSlash, high)));
    // Four 6-bit digits to three bytes in each 32-bit lane, then the lanes' 12 bytes together.
    const __m256i pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, gather),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(into + 16), _mm256_extracti128_si256(packed, 1));
  }
  return done;
}

#else

std::size_t encodeBlocks(const std::uint8_t*, std::size_t, char*) { return 0; }
std::size_t decodeBlocks(const unsigned char*, std::size_t, std::uint8_t*) { return 0; }
bool hasAvx2() { return false; }

#endif

// Writes the encodedLength(bytes.size()) characters of `bytes` at `into`.
void encodeInto(ByteView bytes, char* into) {
  const std::uint8_t* from = bytes.data();
  std::size_t left = bytes.size();
  if (hasAvx2()) {
    const std::size_t done = encodeBlocks(from, left, into);
    from += done;
    left -= done;
    into += done / 3 * 4;
  }
  for (; left >= 3; left -= 3, from += 3, into += 4) {
    const std::uint32_t bits =
        (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8) | from[2];
    std::memcpy(into, kDigitPairs[bits >> 12].data(), 2);
    std::memcpy(into + 2, kDigitPairs[bits & 0xFFF].data(), 2);
  }
  if (left == 0) return;
  const std::uint32_t bits =
      (std::uint32_t{from[0]} << 16) | (left == 2 ? std::uint32_t{from[1]} << 8 : 0);
  std::memcpy(into, kDigitPairs[bits >> 12].data(), 2);
  into[2] = left == 2 ? kAlphabet[(bits >> 6) & 0x3F] : '=';
  into[3] = '=';
}

template <class Text>
void appendTo(ByteView bytes, Text& text) {
  const std::size_t start = text.size();
  text.resize(start + encodedLength(bytes.size()));
  encodeInto(bytes, reinterpret_cast<char*>(text.data() + start));
}

}  // namespace

std::size_t decodedBase64Length(std::string_view text) {
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  return text.size() < 4 ? 0 : text.size() / 4 * 3 - padding;
}

std::optional<std::size_t> decodeBase64Into(std::string_view text, std::span<std::uint8_t> bytes) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::size_t length = decodedBase64Length(text);
  if (length > bytes.size()) return std::nullopt;
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* into = bytes.data();
  // Every group but the last holds four digits; the last may end in padding.
  std::size_t fullGroups = text.size() / 4 - 1;
  if (hasAvx2()) {
    const std::size_t done = decodeBlocks(from, fullGroups * 4, into);
    from += done;
    into += done / 4 * 3;
    fullGroups -= done / 4;
  }
  std::uint8_t invalid = 0;
  for (std::size_t group = 0; group < fullGroups; ++group, from += 4, into += 3) {
    const std::uint8_t a = kValues[from[0]], b = kValues[from[1]], c = kValues[from[2]],
                       d = kValues[from[3]];
    invalid |= a | b | c | d;
    const std::uint32_t bits =
        (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    into[0] = static_cast<std::uint8_t>(bits >> 16);
    into[1] = static_cast<std::uint8_t>(bits >> 8);
    into[2] = static_cast<std::uint8_t>(bits);
  }
  const std::uint8_t a = kValues[from[0]], b = kValues[from[1]];
  const std::uint8_t c = padding == 2 ? 0 : kValues[from[2]];
  const std::uint8_t d = padding >= 1 ? 0 : kValues[from[3]];
  invalid |= a | b | c | d;
  if (invalid & kNotInAlphabet) return std::nullopt;
  const std::uint32_t bits =
      (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
  into[0] = static_cast<std::uint8_t>(bits >> 16);
  if (padding < 2) into[1] = static_cast<std::uint8_t>(bits >> 8);
  if (padding < 1) into[2] = static_cast<std::uint8_t>(bits);
  return length;
}

std::optional<Bytes> decodeBase64(std::string_view text) {
  Bytes bytes(decodedBase64Length(text));
  if (!decodeBase64Into(text, bytes)) return std::nullopt;
  return bytes;
}

std::string encodeBase64(ByteView bytes) {
  std::string text;
  appendTo(bytes, text);
  return text;
}

void appendBase64(ByteView bytes, Bytes& text) { appendTo(bytes, text); }

void appendBase64(ByteView bytes, std::string& text) { appendTo(bytes, text); }

}  // namespace kessa
