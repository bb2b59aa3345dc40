/*
 * Reads and writes tagged elements for the sign-in exchange. readLength decodes a length, split
 * uses it to cut one element from the front of a view, and unwrapAny picks the tag to split by;
 * element does the reverse. The views returned point into the caller's bytes, which must outlive
 * them.
 */
#include "native-smb/smb/signin/Der.h"

#include <cstdio>
#include <string>

#include "native-smb/smb/signin/SpnegoError.h"

namespace smb {

namespace {
std::string hexTag(std::uint8_t tag) {
  char text[8];
  std::snprintf(text, sizeof text, "%#02x", tag);
  return text;
}
}  // namespace

Der::Length Der::readLength(kessa::ByteView bytes) {
  if (bytes.empty()) throw SpnegoError("a length is missing");
  if (bytes[0] < 0x80) return {bytes[0], 1};
  // The low seven bits count the length bytes that follow: 82 01 2C gives count 2, value 300 and 3
  // header bytes. 0x80 gives count 0, the indefinite form.
  const std::size_t count = bytes[0] & 0x7F;
  if (count < 1 || count > 3 || bytes.size() < 1 + count) {
    throw SpnegoError("a length of " + std::to_string(count) +
                      " bytes is not one this server reads");
  }
  std::size_t value = 0;
  for (std::size_t i = 1; i <= count; ++i) value = (value << 8) | bytes[i];
  return {value, 1 + count};
}

Der::Split Der::split(kessa::ByteView bytes, std::uint8_t tag) {
  if (bytes.size() < 2 || bytes[0] != tag) throw SpnegoError("expected tag " + hexTag(tag));
  const Length length = readLength(bytes.subspan(1));
  const std::size_t start = 1 + length.headerBytes;
  // Subtracting avoids overflow in a sum, and start cannot exceed the size because readLength
  // found all its bytes.
  if (length.value > bytes.size() - start) throw SpnegoError("a length runs past the end");
  return {bytes.subspan(start, length.value), bytes.subspan(start + length.value)};
}

kessa::ByteView Der::unwrapAny(kessa::ByteView bytes, std::initializer_list<std::uint8_t> tags) {
  if (bytes.empty()) throw SpnegoError();
  for (std::uint8_t tag : tags) {
    if (bytes[0] == tag) return split(bytes, tag).content;
  }
  throw SpnegoError("tag " + hexTag(bytes[0]) + " is not one this server reads");
}

kessa::Bytes Der::element(std::uint8_t tag, kessa::ByteView content) {
  kessa::Bytes out{tag};
  const std::size_t length = content.size();
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
  } else if (length < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(length));
  } else {
    // A content of 300 bytes is written as 82 01 2C.
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

}  // namespace smb
