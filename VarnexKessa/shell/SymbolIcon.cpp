#include "VarnexKessa/shell/SymbolIcon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <algorithm>
#include <string>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

QIcon SymbolIcon::of(std::string_view name, const QColor& colour, int pixels) {
  // Only names of the table: a name never becomes a path of its own making.
  if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) return {};
  const auto file = Theme::resourceFolder() / "icons" / (std::string(name) + ".svg");
  QSvgRenderer renderer(QString::fromStdString(file.string()));
  if (!renderer.isValid()) return {};
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), colour);
  painter.end();
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace varnex
