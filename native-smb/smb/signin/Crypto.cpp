/*
 * Wraps OpenSSL's fetch, set up, run and finish steps into single calls that return bytes.
 * Algorithms are fetched from the library context that context() makes on first use, and the HMAC
 * and CMAC functions share the helper mac. A failed OpenSSL step goes through fail, which throws,
 * while Owned handles release what was acquired up to then.
 */
#include "native-smb/smb/signin/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace smb {

namespace {

// The text must continue the word "cannot": "fetch MD4" gives "smb: OpenSSL cannot fetch MD4".
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("smb: OpenSSL cannot " + what);
}

// The server's own library context; made once and kept for the life of the process.
OSSL_LIB_CTX* context() {
  // Initialization of a local static runs once even when threads race here; if it throws, the next
  // call tries again. Both providers are loaded by name because loading one explicitly turns off
  // OpenSSL's automatic fallback to the default provider.
  static OSSL_LIB_CTX* const made = [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (ctx == nullptr) fail("make a library context");
    if (OSSL_PROVIDER_load(ctx, "default") == nullptr) fail("load its default provider");
    if (OSSL_PROVIDER_load(ctx, "legacy") == nullptr) fail("load its legacy provider");
    return ctx;
  }();
  return made;
}

// One deleter serves all handle types, with the overload picked by pointer type. A new OpenSSL
// type needs its own overload before Owned can hold it.
struct OsslFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
template <class T>
using Owned = std::unique_ptr<T, OsslFree>;

// A MAC named `algorithm` with one string parameter (`parameter` = `value`) over the parts.
kessa::Bytes mac(const char* algorithm, const char* parameter, const char* value,
                 kessa::ByteView key, std::initializer_list<kessa::ByteView> parts) {
  Owned<EVP_MAC> fetched(EVP_MAC_fetch(context(), algorithm, nullptr));
  if (!fetched) fail(std::string("fetch ") + algorithm);
  Owned<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(fetched.get()));
  if (!ctx) fail(std::string("start ") + algorithm);
  // A length of 0 makes OpenSSL measure the string itself. The const_cast is there because the
  // constructor takes a non-const pointer, though the value is only read.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(parameter, const_cast<char*>(value), 0),
      OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) {
    fail(std::string("key ") + algorithm);
  }
  // Feeding the parts in turn gives the MAC of their concatenation, with no mark between them:
  // {"ab", "c"} and {"a", "bc"} give the same result.
  for (kessa::ByteView part : parts) {
    if (EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1) {
      fail(std::string("run ") + algorithm);
    }
  }
  // Asked after the init, since an HMAC's size depends on the digest chosen there: 16 for MD5, 32
  // for SHA256.
  kessa::Bytes out(EVP_MAC_CTX_get_mac_size(ctx.get()));
  std::size_t length = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1) {
    fail(std::string("finish ") + algorithm);
  }
  out.resize(length);
  return out;
}

}  // namespace

kessa::Bytes Crypto::md4(kessa::ByteView data) {
  Owned<EVP_MD> md(EVP_MD_fetch(context(), "MD4", nullptr));
  if (!md) fail("fetch MD4");
  // An MD4 digest is 16 bytes, so the buffer can be sized before the call.
  kessa::Bytes out(16);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md.get(), nullptr) != 1) {
    fail("run MD4");
  }
  return out;
}

kessa::Bytes Crypto::hmacMd5(kessa::ByteView key, std::initializer_list<kessa::ByteView> parts) {
  return mac("HMAC", OSSL_MAC_PARAM_DIGEST, "MD5", key, parts);
}

kessa::Bytes Crypto::hmacSha256(kessa::ByteView key, std::initializer_list<kessa::ByteView> parts) {
  return mac("HMAC", OSSL_MAC_PARAM_DIGEST, "SHA256", key, parts);
}

kessa::Bytes Crypto::aesCmac(kessa::ByteView key, kessa::ByteView message) {
  // OpenSSL's CMAC is selected by naming the CBC form of the block cipher; no IV is passed.
  return mac("CMAC", OSSL_MAC_PARAM_CIPHER, "AES-128-CBC", key, {message});
}

kessa::Bytes Crypto::rc4(kessa::ByteView key, kessa::ByteView data) {
  Owned<EVP_CIPHER> cipher(EVP_CIPHER_fetch(context(), "RC4", nullptr));
  if (!cipher) fail("fetch RC4");
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail("start RC4");
  const unsigned int keyLength = static_cast<unsigned int>(key.size());
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_KEYLEN, const_cast<unsigned int*>(&keyLength)),
      OSSL_PARAM_construct_end()};
  // Done in two steps so that the key length is in place before the key is read. Otherwise OpenSSL
  // would assume RC4's default of 16 bytes, which is wrong for a 5-byte key, for example.
  if (EVP_EncryptInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, params) != 1 ||
      EVP_EncryptInit_ex2(ctx.get(), nullptr, key.data(), nullptr, nullptr) != 1) {
    fail("key RC4");
  }
  // RC4 is a stream cipher: the output is as long as the input and nothing is held back, so no
  // final call is needed and the resize drops the 16 spare bytes. The input size must fit in an
  // int.
  kessa::Bytes out(data.size() + 16);
  int length = 0;
  if (EVP_EncryptUpdate(ctx.get(), out.data(), &length, data.data(),
                        static_cast<int>(data.size())) != 1) {
    fail("run RC4");
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

kessa::Bytes Crypto::kdfCounterSha256(kessa::ByteView key, kessa::ByteView label,
                                      kessa::ByteView contextBytes) {
  Owned<EVP_KDF> kdf(EVP_KDF_fetch(context(), "KBKDF", nullptr));
  if (!kdf) fail("fetch KBKDF");
  Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) fail("start KBKDF");
  // OpenSSL's KBKDF takes the label as "salt" and the context as "info"; swapping them yields
  // other keys. The zero byte and the bit length are added by OpenSSL's defaults, so they must not
  // be part of the label or context passed in.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, const_cast<char*>("counter"), 0),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MAC, const_cast<char*>("HMAC"), 0),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                                        key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                        const_cast<std::uint8_t*>(label.data()), label.size()),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(contextBytes.data()), contextBytes.size()),
      OSSL_PARAM_construct_end()};
  // The output size is itself an input, as the bit length 128, so asking for more bytes would
  // change the first 16 too. One HMAC-SHA256 round gives 32 bytes, enough for these 16.
  kessa::Bytes out(16);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) fail("run KBKDF");
  return out;
}

}  // namespace smb
