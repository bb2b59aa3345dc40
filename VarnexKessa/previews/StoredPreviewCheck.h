// The check a stored preview passes before any decoder sees it: PNG bytes of exactly one image
// with both sides from 1 to 440 pixels, at most 2 MiB. It reads the signature, the first chunk
// (IHDR) and the chunk headers up to IEND, and refuses an animation control chunk (acTL), since
// a decoder would otherwise give the first frame of an animated PNG as if it were the image.
// Stateless; safe for concurrent use.
#pragma once

#include "platform/Bytes.h"

namespace varnex {

class StoredPreviewCheck {
 public:
  // True when `bytes` hold such a PNG. Reads nothing outside `bytes`; never throws.
  static bool accepts(kessa::ByteView bytes);
};

}  // namespace varnex
