/*
 * Turns the feed's bytes into an UpdateManifest, checking each member as it is read and throwing
 * at the first that fails, so a caller gets a complete manifest or none. member() and text() do
 * the lookups and refuse() words each failure. Members it does not ask for are ignored, and the
 * expiry is read but not compared with the clock here.
 */
#include "VarnexKessa/app/updates/UpdateManifest.h"

#include <string_view>

#include "KessaCore/records/KessaFailure.h"
#include "platform/Json.h"
#include "platform/Sha256.h"

namespace varnex {
namespace {

// `what` completes the sentence, as in "it is not JSON". Since this does not return, callers may
// use a checked value straight after the check.
[[noreturn]] void refuse(const std::string& what) {
  throw kessa::KessaFailure(kessa::KessaFailure::kInvalidData,
                            "The update feed is malformed: " + what + ".");
}

const kessa::Json& member(const kessa::Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) refuse(std::string("it names no ") + key);
  return *found;
}

std::string text(const kessa::Json& object, const char* key) {
  const kessa::Json& value = member(object, key);
  if (!value.is_string()) refuse(std::string(key) + " is not text");
  return value.get<std::string>();
}

}  // namespace

std::optional<std::uint64_t> UpdateManifest::buildNumber(const std::string& text) {
  // Eighteen digits stay below 10^18, so the sum below cannot overflow 64 bits. Refusing a leading
  // zero also refuses "0" itself, and leaves each number one spelling.
  if (text.empty() || text.size() > 18 || text[0] == '0') return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

UpdateManifest UpdateManifest::parse(kessa::ByteView bytes) {
  if (bytes.size() > kMaximumBytes) refuse("it is too large");
  kessa::Json object;
  // Only the parser runs inside the try, so its exceptions become the same kind of failure as the
  // other refusals.
  try {
    object = kessa::json::parse(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception&) {
    refuse("it is not JSON");
  }
  if (!object.is_object()) refuse("it is not a JSON object");

  UpdateManifest manifest;
  const std::optional<std::uint64_t> build = buildNumber(text(object, "build"));
  if (!build) refuse("its build is not a number");
  manifest.build = *build;

  manifest.version = text(object, "version");
  if (manifest.version.empty() || manifest.version.size() > 64) refuse("its version is unusable");
  for (const char c : manifest.version) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and count
    // as a control character. The limit of 64 above counts bytes, not letters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) refuse("its version is unusable");
  }

  manifest.archiveUrl = text(object, "archive");
  const kessa::Json& size = member(object, "size");
  if (!size.is_number_integer()) refuse("its size is not a whole number");
  manifest.size = size.get<std::int64_t>();
  // The upper bound is itself allowed: 4 << 30 is 4294967296 bytes.
  if (manifest.size < 1 || manifest.size > kMaximumArchiveBytes) refuse("its size is unusable");

  manifest.sha256 = text(object, "sha256");
  if (!kessa::Sha256::isHexDigest(manifest.sha256)) refuse("its digest is unusable");

  const kessa::Json& expires = member(object, "expires");
  if (!expires.is_number()) refuse("its expiry is not a number");
  manifest.expires = expires.get<double>();
  return manifest;
}

}  // namespace varnex
