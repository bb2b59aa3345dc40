// The rendering operations of the thumbnail pipeline: which files can have a preview, a preview
// from whole content (at most 8 MiB) or from byte ranges of the uploaded file (at most 2 MiB
// fetched, 12 seconds), and the PNG form kept in the disk preview cache. Decoding goes through
// the given PreviewDecoder (the contained helper in the app). A preview is 32-bit premultiplied
// ARGB with its longer side at most 440 pixels. Nothing here throws; every failure gives none.
// Safe for concurrent use; the decoder and clock must outlive it.
#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "VarnexKessa/previews/PreviewDecoder.h"
#include "VarnexKessa/previews/RangeThumbnailSource.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"

namespace varnex {

class PreviewRender {
 public:
  explicit PreviewRender(PreviewDecoder& decoder,
                         const kessa::Clock& clock = kessa::Clock::system())
      : decoder_(decoder), clock_(clock) {}

  // True for the extensions of images, PDF documents and movies (PreviewTypes).
  static bool supports(std::string_view fileExtension);

  // The preview of `data`, a file's whole content; none when `stop` asked, the content is over
  // 8 MiB, the extension has no decoder, or decoding fails or passes 12 seconds.
  std::optional<QImage> render(kessa::ByteView data, std::string_view fileExtension,
                               std::stop_token stop = {}) const;

  // The preview of a file of `size` bytes read through `read`, in 256 KiB blocks for images and
  // PDF documents and through VideoThumbnailSource's 64 KiB blocks for movies; none when
  // `stop` asked (it also cancels the reads), the extension has no decoder, the size is below
  // 1, or the source stopped (2 MiB fetched, 12 seconds passed, a read failed) even if the
  // decoder made part of an image.
  std::optional<QImage> renderRanges(std::int64_t size, std::string_view fileExtension,
                                     RangeThumbnailSource::Read read,
                                     std::stop_token stop = {}) const;

  // The image of a stored preview: none unless StoredPreviewCheck accepts the bytes and Qt's PNG
  // reader decodes them to the size they declare.
  static std::optional<QImage> decodePreview(kessa::ByteView bytes);
  // The PNG of `image`, at most 2 MiB; none for a side outside 1 ... 440 or a failed write.
  static std::optional<kessa::Bytes> encodePreview(const QImage& image);

 private:
  PreviewDecoder& decoder_;
  const kessa::Clock& clock_;
};

}  // namespace varnex
