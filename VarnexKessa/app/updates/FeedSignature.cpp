/*
 * Checks a detached signature against each key in turn through OpenSSL's EVP interface, where a
 * key that cannot be used counts as one that does not match, so the keys after it are still tried.
 */
#include "VarnexKessa/app/updates/FeedSignature.h"

#include <openssl/evp.h>

#include <memory>

namespace varnex {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool verifiedBy(kessa::ByteView message, kessa::ByteView signature, const kessa::Bytes& raw) {
  if (raw.size() != FeedSignature::kPublicKeyBytes) return false;
  const std::unique_ptr<EVP_PKEY, KeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  // Either pointer is null when OpenSSL could not make the object; the key then verifies nothing.
  if (!key || !context) return false;
  // Ed25519 hashes the message itself: no digest is named.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match: 0 is a mismatch and other values are errors, so a plain truth test would
  // accept errors.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace

bool FeedSignature::verify(kessa::ByteView message, kessa::ByteView signature,
                           const std::vector<kessa::Bytes>& keys) {
  if (signature.size() != kSignatureBytes) return false;
  for (const kessa::Bytes& key : keys) {
    if (verifiedBy(message, signature, key)) return true;
  }
  return false;
}

}  // namespace varnex
