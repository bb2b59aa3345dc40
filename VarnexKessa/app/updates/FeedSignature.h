// Ed25519 signatures over the exact bytes of an update feed, checked with OpenSSL against a
// short list of trusted public keys (a release key and its successor, so that keys can be
// rotated). Stateless; safe for concurrent use.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/Bytes.h"

namespace varnex {

struct FeedSignature {
  // Raw sizes: a public key, a signature (the whole of feed.json.sig).
  static constexpr std::size_t kPublicKeyBytes = 32;
  static constexpr std::size_t kSignatureBytes = 64;

  // True exactly when `signature` is a valid Ed25519 signature of `message` by one of `keys`.
  // Keys of the wrong length, and a signature of the wrong length, never verify.
  static bool verify(kessa::ByteView message, kessa::ByteView signature,
                     const std::vector<kessa::Bytes>& keys);
};

}  // namespace varnex
