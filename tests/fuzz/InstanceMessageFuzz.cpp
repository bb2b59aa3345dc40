// The bytes a later start of the app hands over the instance socket, and the callback URL the
// browser hands back, as the app reads them: any bytes give a message within the bounds (which
// encodes back to the same bytes), none, or the verification failure; never a crash.
#include <cstdlib>
#include <string_view>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/app/InstanceMessage.h"
#include "VarnexKessa/signin/BrowserSignInProof.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto message = varnex::InstanceMessage::parse(bytes)) {
    if (message->urls.size() > varnex::InstanceMessage::kMaximumUrls) std::abort();
    if (message->encode() != bytes) std::abort();
  }
  try {
    const std::string code = varnex::BrowserSignInProof::code(bytes, "state");
    if (code.size() != 64) std::abort();
  } catch (const kessa::KessaFailure&) {
  }
  return 0;
}
