// SHA-256 digests, written as 64 lowercase hexadecimal digits wherever the system stores or
// compares them. One Sha256 object hashes one stream and is used by one thread at a time; the
// static helpers are safe for concurrent use.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace kessa {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(ByteView bytes);
  void update(std::string_view text);
  // Ends the stream; the object must not be updated afterwards. finish() gives the raw 32 bytes.
  std::string finishHex();
  Bytes finish();

  // The raw 32-byte digest of `bytes`.
  static Bytes digest(ByteView bytes);
  // The digest of `bytes` (a text is hashed as its UTF-8 bytes).
  static std::string hex(ByteView bytes);
  static std::string hex(std::string_view text);
  // The digest of two texts joined by one NUL byte, the system's way of hashing a pair.
  static std::string hexJoined(std::string_view first, std::string_view second);
  // True when `text` has the form of a digest: exactly 64 lowercase hexadecimal digits.
  static bool isHexDigest(std::string_view text);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Lowercase hexadecimal text of `bytes`, two digits per byte, most significant nibble first.
std::string lowercaseHex(ByteView bytes);

}  // namespace kessa
