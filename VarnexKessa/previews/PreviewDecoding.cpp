/*
 * Each request is sent by its type's family to one decoder, with whole content wrapped in a
 * read-only buffer so that images and movies take the same device path as ranged files. A ranged
 * JPEG first tries the small picture inside its own header and falls back to the main image when
 * that gives nothing. The one-time set-up runs real decodes through the same image reader that
 * later requests use.
 */
#include "VarnexKessa/previews/PreviewDecoding.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>

#include "VarnexKessa/previews/ExifPreview.h"
#include "VarnexKessa/previews/LimitedImageReader.h"
#include "VarnexKessa/previews/MovieFrameDecoder.h"
#include "VarnexKessa/previews/PdfPreview.h"

namespace varnex {
namespace {

std::optional<QImage> imageOf(QIODevice& device) { return LimitedImageReader::read(device); }

}  // namespace

void PreviewDecoding::initialise() {
  LimitedImageReader::applyAllocationLimit();
  PdfPreview::initialise();
  MovieFrameDecoder::silence();
  // Loads every image plugin now.
  QImageReader::supportedImageFormats();
  QImage probe(4, 4, QImage::Format_ARGB32_Premultiplied);
  probe.fill(Qt::white);
  // Each format is written and read back through imageOf. The results are ignored, so a format
  // that cannot be written or read here does not stop the set-up.
  for (const char* format : {"png", "jpeg", "gif", "bmp", "webp", "tiff"}) {
    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    probe.save(&out, format);
    QBuffer in(&encoded);
    in.open(QIODevice::ReadOnly);
    imageOf(in);
  }
}

std::optional<QImage> PreviewDecoding::whole(kessa::ByteView data, const PreviewType& type,
                                             Deadline deadline) {
  switch (type.family) {
    case PreviewFamily::pdf:
      return PdfPreview::fromData(data, deadline);
    case PreviewFamily::image: {
      // Wraps the caller's bytes without copying them, so `data` must stay valid until the decode
      // returns; the buffer does not outlive this call.
      const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                                       static_cast<qsizetype>(data.size()));
      QBuffer buffer;
      buffer.setData(bytes);
      buffer.open(QIODevice::ReadOnly);
      return imageOf(buffer);
    }
    case PreviewFamily::movie: {
      // The movie is decoded from memory through the same restricted input: no file is written.
      QBuffer buffer;
      buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                             static_cast<qsizetype>(data.size())));
      buffer.open(QIODevice::ReadOnly);
      return MovieFrameDecoder::firstFrame(buffer, deadline);
    }
  }
  return std::nullopt;
}

std::optional<QImage> PreviewDecoding::ranged(QIODevice& device, const PreviewType& type,
                                              Deadline deadline) {
  switch (type.family) {
    case PreviewFamily::pdf:
      return PdfPreview::fromDevice(device, deadline);
    case PreviewFamily::image: {
      if (type.identifier == "image/jpeg") {
        if (std::optional<QImage> embedded = embeddedJpegPreview(device)) return embedded;
        // The search for the embedded picture has moved the device, and the main image must be
        // read from its start.
        if (!device.seek(0)) return std::nullopt;
      }
      return imageOf(device);
    }
    case PreviewFamily::movie:
      return MovieFrameDecoder::firstFrame(device, deadline);
  }
  return std::nullopt;
}

std::optional<QImage> PreviewDecoding::embeddedJpegPreview(QIODevice& device) {
  // Only the head of the file is fetched for the search, which keeps a ranged read small.
  const QByteArray head = device.read(std::min<qint64>(device.size(), ExifPreview::kSearchLimit));
  const std::optional<ExifPreview::Found> found =
      ExifPreview::locate(kessa::ByteView(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                          static_cast<std::size_t>(head.size())));
  // The offset is compared with the size first, so the subtraction cannot go below zero. With a
  // size of 1000, an offset of 900 and a length of 200, only 100 bytes remain and the picture is
  // refused.
  if (!found || found->length > kEmbeddedMaxBytes || found->offset > device.size() ||
      found->length > device.size() - found->offset || !device.seek(found->offset)) {
    return std::nullopt;
  }
  const QByteArray bytes = device.read(found->length);
  if (bytes.size() != found->length) return std::nullopt;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  // Automatic turning is off because the orientation found by the search is applied once, at the
  // end.
  std::optional<QImage> image =
      LimitedImageReader::read(buffer, {.autoTransform = false, .onlyFormat = "jpeg"});
  // A picture of 160 × 120 is kept; one of 159 × 120 gives none, and the caller decodes the main
  // image.
  if (!image || std::max(image->width(), image->height()) < kEmbeddedMinSide) return std::nullopt;
  return LimitedImageReader::oriented(*image, found->orientation)
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace varnex
