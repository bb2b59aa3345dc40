// The journal host's "mount.json" as the host decodes it: any bytes must give a configuration,
// a DecodingError or a KessaFailure from the binding, never a crash.
#include "KessaCore/records/KessaFailure.h"
#include "VarnexJournalHost/Configuration.h"
#include "platform/Json.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    kessa::journalhost::Configuration::fromJson(kessa::json::parse(kessa::ByteView(data, size)));
  } catch (const kessa::DecodingError&) {
  } catch (const kessa::KessaFailure&) {
  }
  return 0;
}
