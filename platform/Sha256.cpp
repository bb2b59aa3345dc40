/*
 * Computes SHA-256 through OpenSSL's EVP interface. The constructor sets up a digest context,
 * update() feeds it any number of pieces and finish() closes it; the static hashing helpers run
 * that whole sequence on an object of their own. A failure reported by OpenSSL becomes a
 * std::runtime_error.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace kessa {

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
  // EVP_MD_CTX_free accepts null, so this also cleans up when the constructor throws, whether the
  // allocation or the initialization failed.
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available.");
  }
}

// Defaulted here, where Context is complete, because the unique_ptr must be able to delete it.
Sha256::~Sha256() = default;

void Sha256::update(ByteView bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 update failed.");
  }
}

void Sha256::update(std::string_view text) {
  update(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes Sha256::finish() {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, digest, &length) != 1) {
    throw std::runtime_error("SHA-256 final failed.");
  }
  return Bytes(digest, digest + length);
}

std::string Sha256::finishHex() { return lowercaseHex(ByteView(finish())); }

Bytes Sha256::digest(ByteView bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string Sha256::hex(ByteView bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finishHex();
}

std::string Sha256::hex(std::string_view text) {
  Sha256 hash;
  hash.update(text);
  return hash.finishHex();
}

std::string Sha256::hexJoined(std::string_view first, std::string_view second) {
  Sha256 hash;
  hash.update(first);
  // The length is given because a view made from the literal alone would be empty. With the
  // separator, "ab" and "c" hash differently from "a" and "bc".
  hash.update(std::string_view("\0", 1));
  hash.update(second);
  return hash.finishHex();
}

bool Sha256::isHexDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string lowercaseHex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace kessa
