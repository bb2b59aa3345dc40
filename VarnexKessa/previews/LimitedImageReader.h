// Qt's image reader held to the limits of untrusted files: the format is detected from the
// content and must be png, jpeg, gif, bmp, webp or tiff whatever the file is called (so an SVG
// or any other plugin's format is refused); the declared size must be valid, at most 30,000
// pixels a side and 250 megapixels; Qt's allocation limit is 256 MiB; only the first frame is
// read, scaled to fit 440 pixels and never enlarged. Stateless; safe for concurrent use.
#pragma once

#include <QIODevice>
#include <QImage>
#include <optional>
#include <string_view>

namespace varnex {

class LimitedImageReader {
 public:
  static constexpr int kAllocationLimitMiB = 256;
  static constexpr int kMaxDeclaredSide = 30'000;
  static constexpr qint64 kMaxDeclaredPixels = 250'000'000;

  struct Options {
    // Turn the image as its EXIF orientation says.
    bool autoTransform = true;
    // When set, the detected format must be this one ("jpeg").
    std::string_view onlyFormat = {};
  };

  // The first frame of the image in `device` (opened for reading, at its start) as 32-bit
  // premultiplied ARGB within 440 × 440; none for a refused format or size or a failed decode.
  static std::optional<QImage> read(QIODevice& device, Options options);
  static std::optional<QImage> read(QIODevice& device) { return read(device, Options{}); }

  // The size that fits `size` within `side` × `side` keeping its shape, never larger than it.
  static QSize fitted(QSize size, int side);

  // Turns `image` as EXIF orientation `orientation` (1 ... 8) says; others leave it as it is.
  static QImage oriented(const QImage& image, int orientation);

  // Sets the process-wide allocation limit; also done by read().
  static void applyAllocationLimit();
};

}  // namespace varnex
