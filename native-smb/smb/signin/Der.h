// The small part of DER that SPNEGO needs: tagged elements with definite lengths of up to three
// length bytes, read and written. Stateless. Readers take views and return views into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/Bytes.h"

namespace smb {

class Der {
 public:
  struct Length {
    std::size_t value = 0;
    std::size_t headerBytes = 0;  // the length's own bytes
  };
  struct Split {
    kessa::ByteView content;
    kessa::ByteView rest;  // the bytes after the element
  };

  // The definite length at the start of `bytes`. Throws SpnegoError when it is missing, in the
  // indefinite form, longer than three bytes, or cut short.
  static Length readLength(kessa::ByteView bytes);
  // The element with `tag` at the start of `bytes`. Throws SpnegoError when another tag (or
  // fewer than 2 bytes) stands there or the length runs past the end.
  static Split split(kessa::ByteView bytes, std::uint8_t tag);
  // The content of the element at the start of `bytes`, whose tag must be one of `tags`. Throws
  // SpnegoError for empty bytes, any other tag, or a bad element.
  static kessa::ByteView unwrapAny(kessa::ByteView bytes, std::initializer_list<std::uint8_t> tags);

  // `content` under `tag`, its length in the shortest form (one byte up to 127, 0x81 and one byte
  // up to 255, else 0x82 and two bytes). REQUIRES: content shorter than 65,536 bytes.
  static kessa::Bytes element(std::uint8_t tag, kessa::ByteView content);

  static constexpr std::uint8_t kApplication = 0x60;
  static constexpr std::uint8_t kSequence = 0x30;
  static constexpr std::uint8_t kOid = 0x06;
  static constexpr std::uint8_t kOctetString = 0x04;
  static constexpr std::uint8_t kEnumerated = 0x0A;
  // The context-specific constructed tag [n].
  static constexpr std::uint8_t context(unsigned n) { return static_cast<std::uint8_t>(0xA0 + n); }
};

}  // namespace smb
