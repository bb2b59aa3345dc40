/*
 * Unwraps the NTLM message from a client's security buffer and builds the SPNEGO tokens sent back.
 * Reading peels nested DER elements from the outside in, each Der::split giving an element's
 * content and the bytes after it. Building runs the other way, from the innermost element
 * outwards, since each wrapper encloses finished bytes.
 */
#include "native-smb/smb/signin/Spnego.h"

#include <algorithm>
#include <array>

#include "native-smb/smb/signin/Der.h"
#include "native-smb/smb/signin/SpnegoError.h"
#include "native-smb/smb/wire/LittleEndian.h"

namespace smb {

namespace {

// Object identifier bodies: SPNEGO 1.3.6.1.5.5.2 and NTLMSSP 1.3.6.1.4.1.311.2.2.10.
constexpr std::array<std::uint8_t, 6> kOidSpnego = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
constexpr std::array<std::uint8_t, 10> kOidNtlmssp = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                                      0x82, 0x37, 0x02, 0x02, 0x0A};
constexpr std::array<std::uint8_t, 8> kNtlmSignature = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

kessa::Bytes joined(std::initializer_list<kessa::ByteView> parts) {
  kessa::Bytes out;
  for (kessa::ByteView part : parts) appendBytes(out, part);
  return out;
}

}  // namespace

Spnego::Token Spnego::mechTokenOf(kessa::ByteView blob) {
  // Tested before any DER is read, because a bare NTLM message is not DER. The size check comes
  // first so that the comparison stays inside a short blob.
  if (blob.size() >= kNtlmSignature.size() &&
      std::equal(kNtlmSignature.begin(), kNtlmSignature.end(), blob.begin())) {
    return {kessa::Bytes(blob.begin(), blob.end()), false};
  }
  // The tag test below reads blob[0], so an empty blob has to be turned away here.
  if (blob.empty()) throw SpnegoError();
  kessa::ByteView inner = blob;
  if (blob[0] == Der::kApplication) {
    const Der::Split application = Der::split(blob, Der::kApplication);
    const Der::Split oid = Der::split(application.content, Der::kOid);
    // The form of std::equal with both ends also compares lengths, so a longer identifier that
    // merely starts with these six bytes does not match.
    if (!std::equal(oid.content.begin(), oid.content.end(), kOidSpnego.begin(), kOidSpnego.end())) {
      throw SpnegoError("the mechanism is not SPNEGO");
    }
    // Inside the application wrapper the token follows the identifier; without the wrapper,
    // `inner` is still the whole blob.
    inner = oid.rest;
  }
  // Context tag 0 holds a NegTokenInit and 1 a NegTokenResp. Both carry their token under tag 2 of
  // the sequence, so one loop serves both.
  const kessa::ByteView negToken = Der::unwrapAny(inner, {Der::context(0), Der::context(1)});
  kessa::ByteView elements = Der::split(negToken, Der::kSequence).content;
  while (!elements.empty()) {
    const std::uint8_t tag = elements[0];
    // The element's own tag is passed as the expected one, so fields of other kinds are stepped
    // over rather than refused.
    const Der::Split element = Der::split(elements, tag);
    if (tag == Der::context(2)) {
      const kessa::ByteView octets = Der::split(element.content, Der::kOctetString).content;
      return {kessa::Bytes(octets.begin(), octets.end()), true};
    }
    elements = element.rest;
  }
  throw SpnegoError("there is no token in it");
}

// The sizes add up from the inside, two bytes of tag and length per layer: identifier 12, sequence
// 14, context 16, sequence 18, context 20; with the 8-byte SPNEGO identifier and the outer wrapper
// that makes 30.
kessa::Bytes Spnego::negTokenInitNtlm() {
  const kessa::Bytes mechTypes = Der::element(
      Der::context(0), Der::element(Der::kSequence, Der::element(Der::kOid, kOidNtlmssp)));
  const kessa::Bytes init = Der::element(Der::context(0), Der::element(Der::kSequence, mechTypes));
  return Der::element(Der::kApplication, joined({Der::element(Der::kOid, kOidSpnego), init}));
}

kessa::Bytes Spnego::negTokenRespChallenge(kessa::ByteView token) {
  const std::uint8_t acceptIncomplete = 1;
  const kessa::Bytes negState =
      Der::element(Der::context(0), Der::element(Der::kEnumerated, {&acceptIncomplete, 1}));
  const kessa::Bytes supportedMech =
      Der::element(Der::context(1), Der::element(Der::kOid, kOidNtlmssp));
  const kessa::Bytes responseToken =
      Der::element(Der::context(2), Der::element(Der::kOctetString, token));
  // The fields are joined in the order of their tags, 0, 1, 2, as the sequence defines them.
  return Der::element(
      Der::context(1),
      Der::element(Der::kSequence, joined({negState, supportedMech, responseToken})));
}

kessa::Bytes Spnego::negTokenRespAccept() {
  const std::uint8_t acceptCompleted = 0;
  const kessa::Bytes negState =
      Der::element(Der::context(0), Der::element(Der::kEnumerated, {&acceptCompleted, 1}));
  return Der::element(Der::context(1), Der::element(Der::kSequence, negState));
}

}  // namespace smb
