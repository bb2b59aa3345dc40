// The stored-preview check and Qt's PNG reader behind it fed any bytes: the check must never
// read outside the input, and whatever it lets through must decode to at most 440 pixels a side
// or to nothing.
#include <cstdlib>

#include "VarnexKessa/previews/PreviewRender.h"
#include "VarnexKessa/previews/StoredPreviewCheck.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kessa::ByteView bytes(data, size);
  const bool accepted = varnex::StoredPreviewCheck::accepts(bytes);
  const std::optional<QImage> image = varnex::PreviewRender::decodePreview(bytes);
  if (image && (!accepted || image->width() < 1 || image->width() > 440 || image->height() < 1 ||
                image->height() > 440)) {
    std::abort();
  }
  return 0;
}
