// An update feed's manifest as the updater reads it once its signature held: any bytes give a
// manifest or a KessaFailure, never a crash; a manifest always within its stated bounds.
#include <cstdlib>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/app/updates/UpdateManifest.h"
#include "platform/Sha256.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const varnex::UpdateManifest manifest =
        varnex::UpdateManifest::parse(kessa::ByteView(data, size));
    if (manifest.build == 0 || manifest.size < 1 ||
        manifest.size > varnex::UpdateManifest::kMaximumArchiveBytes ||
        !kessa::Sha256::isHexDigest(manifest.sha256) || manifest.version.empty()) {
      std::abort();
    }
  } catch (const kessa::KessaFailure&) {
  }
  return 0;
}
