/*
 * Requests are checked for cancellation, size and type before the given decoder is called, so a
 * refused one costs no decoding. Ranged files are read through a source that carries the byte
 * budget and the deadline, and its state decides whether the decoded image counts. The two static
 * methods convert between an image and its stored PNG, each applying its own limits.
 */
#include "VarnexKessa/previews/PreviewRender.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <utility>

#include "VarnexKessa/previews/PreviewLimits.h"
#include "VarnexKessa/previews/PreviewTypes.h"
#include "VarnexKessa/previews/StoredPreviewCheck.h"
#include "VarnexKessa/previews/VideoThumbnailSource.h"

namespace varnex {

bool PreviewRender::supports(std::string_view fileExtension) {
  return PreviewTypes::supports(fileExtension);
}

std::optional<QImage> PreviewRender::render(kessa::ByteView data, std::string_view fileExtension,
                                            std::stop_token stop) const {
  if (stop.stop_requested()) return std::nullopt;
  if (static_cast<std::int64_t>(data.size()) > preview::kWholeLimit) return std::nullopt;
  const std::optional<PreviewType> type = PreviewTypes::lookup(fileExtension);
  if (!type || !supports(fileExtension)) return std::nullopt;
  return decoder_.decode(data, *type, fileExtension, preview::kRenderSeconds, stop);
}

std::optional<QImage> PreviewRender::renderRanges(std::int64_t size, std::string_view fileExtension,
                                                  RangeThumbnailSource::Read read,
                                                  std::stop_token stop) const {
  if (stop.stop_requested() || size < 1) return std::nullopt;
  const std::optional<PreviewType> type = PreviewTypes::lookup(fileExtension);
  if (!type || !supports(fileExtension)) return std::nullopt;
  // Movies take their own block source, which is given the same budget, time and clock.
  if (type->family == PreviewFamily::movie) {
    return VideoThumbnailSource::render(size, *type, preview::kRangeBudget, preview::kRenderSeconds,
                                        std::move(read), decoder_, stop, clock_);
  }
  RangeThumbnailSource source(size, preview::kRangeBudget,
                              clock_.monotonicSeconds() + preview::kRenderSeconds, std::move(read),
                              clock_);
  std::optional<QImage> image;
  {
    // If a stop was already requested, the callback runs at once. The inner scope ends the
    // registration while `source` still exists, and the callback's destructor waits for a cancel
    // running on another thread.
    const std::stop_callback cancelOnStop(stop, [&source] { source.cancel(); });
    image = decoder_.decodeRanged(source, *type, fileExtension, preview::kRenderSeconds, stop);
  }
  // Part of an image from a stopped source is no preview.
  if (source.stopped() || stop.stop_requested()) image.reset();
  // Comes after the test of stopped(), so this cancel cannot be what discards a good image.
  source.cancel();
  return image;
}

std::optional<QImage> PreviewRender::decodePreview(kessa::ByteView bytes) {
  if (!StoredPreviewCheck::accepts(bytes)) return std::nullopt;
  QBuffer buffer;
  buffer.setData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  // Keeps the reader on PNG instead of letting the content choose another decoder.
  reader.setDecideFormatFromContent(false);
  // The size is taken from the header before decoding, to compare with what was really decoded.
  const QSize declared = reader.size();
  QImage image;
  if (!reader.read(&image) || image.isNull() || image.size() != declared) return std::nullopt;
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::optional<kessa::Bytes> PreviewRender::encodePreview(const QImage& image) {
  // A null image has a width of 0 and is refused here too.
  if (image.width() < 1 || image.width() > preview::kMaxSide || image.height() < 1 ||
      image.height() > preview::kMaxSide) {
    return std::nullopt;
  }
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) return std::nullopt;
  // The length is known only after encoding; a PNG of exactly kStoredLimit bytes is still
  // accepted.
  if (encoded.size() > preview::kStoredLimit) return std::nullopt;
  return kessa::Bytes(encoded.begin(), encoded.end());
}

}  // namespace varnex
