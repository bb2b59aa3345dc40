/*
 * Makes the secret half and the public half of a sign-in proof, and takes the code out of the
 * callback URL. The constructor draws the verifier, and challenge() derives from it the text that
 * can be sent ahead. code() parses the URL, splits its query into decoded items and accepts them
 * only when state and code each occur once and pass their checks; a failed check ends in the same
 * exception, so the caller can't tell which one it was.
 */
#include "VarnexKessa/signin/BrowserSignInProof.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "KessaCore/records/KessaFailure.h"
#include "platform/Base64.h"
#include "platform/Bytes.h"
#include "platform/SecureRandom.h"
#include "platform/Sha256.h"
#include "platform/UrlParts.h"

namespace varnex {
namespace {

[[noreturn]] void unverified() {
  throw kessa::KessaFailure(kessa::KessaFailure::kInvalidInput,
                            "Could not verify the browser response. Please sign in again.");
}

// Gives 0 to 15 for a digit of either case and -1 for other characters; percentDecoded doesn't
// test for -1, so it relies on the URL having been parsed first.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with each %XX replaced by its byte; UrlParts::parse has already refused a bad "%".
std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      // "%4a" gives 4 * 16 + 10 = 74, the letter J.
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // none when the item has no "="
};

// Splits before decoding, so an encoded "%26" or "%3D" inside a value can't start a new item or
// end a name.
std::vector<QueryItem> queryItems(std::string_view query) {
  std::vector<QueryItem> items;
  std::size_t start = 0;
  // The "<=" lets an empty query, or the end after a last "&", yield one more item with an empty
  // name; start then becomes size + 1 and the loop ends.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view item = query.substr(start, end - start);
    // Only the first "=" divides: "a=b=c" is the name "a" with the value "b=c".
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      items.push_back({percentDecoded(item), std::nullopt});
    } else {
      items.push_back(
          {percentDecoded(item.substr(0, equals)), percentDecoded(item.substr(equals + 1))});
    }
    start = end + 1;
  }
  return items;
}

// The value of the one item called `name`; none when there is not exactly one with a value.
std::optional<std::string> onlyValue(const std::vector<QueryItem>& items, std::string_view name) {
  std::optional<std::string> found;
  int count = 0;
  for (const QueryItem& item : items) {
    if (item.name != name) continue;
    ++count;
    found = item.value;
  }
  return count == 1 ? found : std::nullopt;
}

}  // namespace

BrowserSignInProof::BrowserSignInProof() {
  std::array<std::uint8_t, 32> bytes{};
  try {
    kessa::SecureRandom::fill(bytes);
  } catch (const std::system_error&) {
    throw kessa::KessaFailure(kessa::KessaFailure::kInternal, "Could not start a secure sign-in.");
  }
  verifier = kessa::lowercaseHex(bytes);
}

std::string BrowserSignInProof::challenge() const {
  // The hash is over the 64 hex characters, not the 32 bytes behind them. Its 32-byte digest makes
  // 44 Base64 characters, the last a "=", which leaves 43.
  std::string text = kessa::encodeBase64(kessa::Sha256::digest(kessa::bytesOf(verifier)));
  std::erase(text, '=');
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

std::string BrowserSignInProof::code(std::string_view callbackUrl, std::string_view expected) {
  const std::optional<kessa::UrlParts> url = kessa::UrlParts::parse(callbackUrl);
  if (!url || url->scheme != "varnex-kessa" || url->host != "auth" || url->path != "/callback" ||
      !url->query)
    unverified();
  const std::vector<QueryItem> items = queryItems(*url->query);
  const std::optional<std::string> state = onlyValue(items, "state");
  const std::optional<std::string> code = onlyValue(items, "code");
  // The tests for presence come before each dereference, so their order matters.
  if (!state || *state != expected || !code || code->size() != 64 ||
      !std::all_of(code->begin(), code->end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    unverified();
  return *code;
}

}  // namespace varnex
