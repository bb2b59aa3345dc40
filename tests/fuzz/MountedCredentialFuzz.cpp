// A drive folder's mount.json as the app reads it for the credential of an earlier mount: any
// bytes must give an answer, never a crash; a credential only with a token that is not empty.
#include <cstdlib>

#include "VarnexKessa/model/MountedCredential.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const varnex::MountedCredential::Answer answer = varnex::MountedCredential::read(
      kessa::ByteView(data, size), "0123456789abcdef0123456789abcdef", "http://127.0.0.1:8080");
  if (answer.verdict == varnex::MountedCredential::Verdict::found &&
      (!answer.connection || answer.connection->token.empty())) {
    std::abort();
  }
  return 0;
}
