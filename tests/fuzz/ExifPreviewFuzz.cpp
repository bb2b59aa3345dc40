// The EXIF preview locator fed any bytes as a JPEG's head: it must never read outside them, and
// what it finds must be a plausible place in the file.
#include <cstdlib>

#include "VarnexKessa/previews/ExifPreview.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<varnex::ExifPreview::Found> found =
      varnex::ExifPreview::locate(kessa::ByteView(data, size));
  if (found && (found->offset < 0 || found->length < 1 || found->orientation < 1 ||
                found->orientation > 8)) {
    std::abort();
  }
  return 0;
}
