// The DER reader: lengths, elements split by the tag they begin with, and the choice of
// NegTokenInit or NegTokenResp, walked to the end of the input.
#include "native-smb/smb/signin/Der.h"
#include "native-smb/smb/signin/SpnegoError.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kessa::ByteView input(data, size);
  try {
    smb::Der::readLength(input);
  } catch (const smb::SpnegoError&) {
  }
  try {
    smb::Der::unwrapAny(input, {0xA0, 0xA1});
  } catch (const smb::SpnegoError&) {
  }
  try {
    kessa::ByteView rest = input;
    while (!rest.empty()) {
      const smb::Der::Split element = smb::Der::split(rest, rest[0]);
      if (!element.content.empty() && (rest[0] & 0x20) != 0) {
        smb::Der::split(element.content, element.content[0]);
      }
      rest = element.rest;
    }
  } catch (const smb::SpnegoError&) {
  }
  return 0;
}
