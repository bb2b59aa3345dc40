// The decoding of one preview, whole or ranged, as both the decoding helper and the in-process
// decoder run it: images through LimitedImageReader, PDF documents through PdfPreview, and for a
// ranged JPEG first the preview embedded in its EXIF segment, movies through MovieFrameDecoder.
// Stateless once initialise() has run; safe for concurrent use.
#pragma once

#include <QIODevice>
#include <QImage>
#include <chrono>
#include <optional>

#include "VarnexKessa/previews/PreviewTypes.h"
#include "platform/Bytes.h"

namespace varnex {

class PreviewDecoding {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // An embedded preview is used when its longer side is at least this many pixels.
  static constexpr int kEmbeddedMinSide = 160;
  // An embedded preview longer than this is not read.
  static constexpr std::int64_t kEmbeddedMaxBytes = 1024 * 1024;

  // Sets the image allocation limit, loads every image plugin, readies poppler (PdfPreview::
  // initialise), silences FFmpeg, and decodes one small image of each format, so that every
  // decoder has opened what it needs before the helper locks itself.
  static void initialise();

  // The preview of `data`, the whole content of a file of `type`; none for a failure,
  // or a PDF whose render passed `deadline`.
  static std::optional<QImage> whole(kessa::ByteView data, const PreviewType& type,
                                     Deadline deadline);

  // The preview of the file that `device` reads (random access, its size the file's), or none.
  // A JPEG whose EXIF preview is large enough gives that preview, turned as the main image.
  static std::optional<QImage> ranged(QIODevice& device, const PreviewType& type,
                                      Deadline deadline);

 private:
  static std::optional<QImage> embeddedJpegPreview(QIODevice& device);
};

}  // namespace varnex
