/*
 * Checks an image's detected format and declared size before any pixels are decoded, then decodes
 * it already scaled down and checks the result's size again. The fitted() helper sets both the
 * size asked for and the final one, so the two always agree.
 */
#include "VarnexKessa/previews/LimitedImageReader.h"

#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>

#include "VarnexKessa/previews/PreviewLimits.h"

namespace varnex {
namespace {

constexpr std::array<std::string_view, 6> kAllowedFormats{"png", "jpeg", "gif",
                                                          "bmp", "webp", "tiff"};

// The comparison is exact. A device whose content no plugin recognises gives an empty name, which
// is refused as well.
bool allowed(const QByteArray& format) {
  const std::string_view name(format.constData(), static_cast<std::size_t>(format.size()));
  return std::find(kAllowedFormats.begin(), kAllowedFormats.end(), name) != kAllowedFormats.end();
}

}  // namespace

void LimitedImageReader::applyAllocationLimit() {
  QImageReader::setAllocationLimit(kAllocationLimitMiB);
}

QSize LimitedImageReader::fitted(QSize size, int side) {
  const int longer = std::max(size.width(), size.height());
  if (longer <= side) return size;
  const double scale = static_cast<double>(side) / longer;
  // The floor of 1 keeps very thin images from vanishing: 6000 × 4 fitted to 440 has a scale of
  // about 0.073, so its height would round to 0.
  return QSize(std::max(1, static_cast<int>(std::lround(size.width() * scale))),
               std::max(1, static_cast<int>(std::lround(size.height() * scale))));
}

QImage LimitedImageReader::oriented(const QImage& image, int orientation) {
  // Mirror or flip first, then turn: orientations 5 to 8 carry a quarter turn.
  QImage result = image;
  // The order of flip and turn matters. For orientation 5, the vertical flip followed by a quarter
  // turn moves pixel (x, y) to (y, x); turning first would give the result for 7 instead.
  if (orientation == 2 || orientation == 7) result = result.mirrored(true, false);
  if (orientation == 4 || orientation == 5) result = result.mirrored(false, true);
  if (orientation == 3) result = result.mirrored(true, true);
  if (orientation >= 5 && orientation <= 7) result = result.transformed(QTransform().rotate(90));
  if (orientation == 8) result = result.transformed(QTransform().rotate(270));
  return result;
}

std::optional<QImage> LimitedImageReader::read(QIODevice& device, Options options) {
  applyAllocationLimit();
  QImageReader reader(&device);
  // Must be set before format() is called, as that call triggers the detection.
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format();
  if (!allowed(format)) return std::nullopt;
  if (!options.onlyFormat.empty() &&
      std::string_view(format.constData(), static_cast<std::size_t>(format.size())) !=
          options.onlyFormat) {
    return std::nullopt;
  }
  const QSize declared = reader.size();
  // Both limits are needed: 20,000 × 20,000 passes the side limit but has 400 million pixels.
  if (!declared.isValid() || declared.isEmpty() || declared.width() > kMaxDeclaredSide ||
      declared.height() > kMaxDeclaredSide ||
      qint64{declared.width()} * declared.height() > kMaxDeclaredPixels) {
    return std::nullopt;
  }
  reader.setAutoTransform(options.autoTransform);
  const QSize target = fitted(declared, preview::kMaxSide);
  // Asking before read() lets a decoder that can scale do so while decoding, instead of building
  // the full image. The target box is square, so an automatic quarter turn still fits it.
  if (target != declared) reader.setScaledSize(target);
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  // A reader may ignore the scaled size; the limit holds whatever it did.
  const QSize size = fitted(image.size(), preview::kMaxSide);
  if (size != image.size()) {
    // The aspect ratio can be ignored because fitted() has already kept it, apart from rounding.
    image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace varnex
