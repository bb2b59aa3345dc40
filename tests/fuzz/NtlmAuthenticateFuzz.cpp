// The NTLM AUTHENTICATE parser and the NTLMv2 check of what it yields.
#include "native-smb/smb/signin/Crypto.h"
#include "native-smb/smb/signin/NtlmAuthenticate.h"
#include "native-smb/smb/signin/NtlmChallenge.h"
#include "native-smb/smb/wire/Utf16.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const smb::NtlmChallenge challenge({1, 2, 3, 4, 5, 6, 7, 8}, "LUMA", {});
  static const kessa::Bytes key = smb::Crypto::md4(smb::utf16le("fuzz"));
  // A refusal by NotNtlm is a normal outcome for arbitrary bytes. Any other exception leaves the
  // function uncaught and ends the run as a crash. The answer of the check is dropped, because
  // only its running to the end counts.
  try {
    const smb::NtlmAuthenticate auth = smb::NtlmAuthenticate::parse({data, size});
    challenge.verify(auth, key);
  } catch (const smb::NtlmAuthenticate::NotNtlm&) {
  }
  return 0;
}
