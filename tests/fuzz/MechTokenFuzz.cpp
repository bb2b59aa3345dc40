// Finding the NTLM token in a security buffer (raw, or inside SPNEGO).
#include "native-smb/smb/signin/Spnego.h"
#include "native-smb/smb/signin/SpnegoError.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    smb::Spnego::mechTokenOf({data, size});
  } catch (const smb::SpnegoError&) {
  }
  return 0;
}
