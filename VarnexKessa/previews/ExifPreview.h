// Finds the preview that a camera embeds in a JPEG's EXIF segment, so a large photo that is not
// on this computer can get a thumbnail from its first bytes: the APP1 "Exif" segment among the
// segments within the first 64 KiB, its IFD0's orientation and its IFD1's JPEGInterchangeFormat
// and JPEGInterchangeFormatLength. Both byte orders of the TIFF header are read. Stateless; safe
// for concurrent use.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Bytes.h"

namespace varnex {

class ExifPreview {
 public:
  // Only segments that start within this many bytes of the file's start are looked at.
  static constexpr std::int64_t kSearchLimit = 64 * 1024;

  struct Found {
    int orientation = 1;      // the main image's EXIF orientation, 1 ... 8 (1 when absent or odd)
    std::int64_t offset = 0;  // where the embedded JPEG starts, from the file's start
    std::int64_t length = 0;  // its length in bytes, at least 1
  };

  // The embedded preview named by `head` (the file's first bytes, at most kSearchLimit of them
  // are read), or none: not a JPEG, no EXIF segment before the image data, no IFD1 or no
  // preview in it, or any offset or length that leaves the segment. The preview's own bytes may
  // lie past `head`. Reads nothing outside `head`; never throws.
  static std::optional<Found> locate(kessa::ByteView head);
};

}  // namespace varnex
