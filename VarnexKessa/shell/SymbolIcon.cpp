/*
 * Renders a bundled SVG into a pixmap of one colour and wraps that rendering in an icon. of()
 * draws once through pixmap() to learn whether the symbol has an icon, then gives ThemedIcon a
 * function that calls pixmap() again with the shade, size and ratio asked for.
 */
#include "VarnexKessa/shell/SymbolIcon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <algorithm>
#include <string>

#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ThemedIcon.h"

namespace varnex {

QPixmap SymbolIcon::pixmap(std::string_view name, const QColor& colour, int pixels, double ratio) {
  // Only names of the table: a name never becomes a path of its own making.
  if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) return {};
  const auto file = Theme::resourceFolder() / "icons" / (std::string(name) + ".svg");
  QSvgRenderer renderer(QString::fromStdString(file.string()));
  if (!renderer.isValid()) return {};
  // Rounded to the nearest device pixel: 15 at ratio 1.5 is 22.5, and adding 0.5 gives 23.
  const int device = static_cast<int>(pixels * ratio + 0.5);
  QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  // Drawn in black: keep the shape, take the caller's colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), colour);
  painter.end();
  QPixmap drawn = QPixmap::fromImage(image);
  drawn.setDevicePixelRatio(ratio);
  return drawn;
}

QIcon SymbolIcon::of(std::string_view name, const QColor& colour, int pixels) {
  if (pixmap(name, colour, pixels).isNull()) return {};
  // The function keeps its own copy of the name, since the characters behind the caller's view may
  // be gone by the next drawing.
  return ThemedIcon::make(
      [name = std::string(name)](const QColor& shade, int size, double ratio) {
        return pixmap(name, shade, size, ratio);
      },
      colour);
}

}  // namespace varnex
