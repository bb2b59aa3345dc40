/*
 * Turns a symbol name into a pixmap of one colour, from the desktop's icon theme or else from
 * SymbolIcon, and keeps the result in a map for the whole process. icon() draws through pixmap()
 * and so shares that map. The theme is not part of the map's key, so it has to be chosen before
 * the first pixmap is made.
 */
#include "VarnexKessa/browser/view/IconRegistry.h"

#include <QPainter>
#include <QStandardPaths>
#include <QStringList>
#include <map>
#include <string>
#include <tuple>

#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/ThemedIcon.h"

namespace varnex {

void IconRegistry::useAdwaita() {
  // Some platform plugins (offscreen, minimal) search only Qt's resources: add the system's
  // icon folders of the XDG data directories.
  QStringList paths = QIcon::themeSearchPaths();
  // Appended after the existing paths, which therefore keep their precedence, and only where not
  // yet listed.
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
    if (!paths.contains(data + "/icons")) paths.append(data + "/icons");
  QIcon::setThemeSearchPaths(paths);
  QIcon::setThemeName("Adwaita");
}

bool IconRegistry::desktopTheme() {
  const QString theme = QIcon::themeName();
  return !theme.isEmpty() && theme != "hicolor";
}

std::string_view IconRegistry::themeName(std::string_view symbol) {
  if (symbol == kDrive.first) return kDrive.second;
  for (const auto& [name, themed] : kSymbols)
    if (name == symbol) return themed;
  return {};
}

bool IconRegistry::known(std::string_view symbol) {
  if (symbol == kDrive.first) return true;
  for (const auto& [name, themed] : kSymbols)
    if (name == symbol) return true;
  return false;
}

QPixmap IconRegistry::pixmap(std::string_view symbol, const QColor& colour, int pixels,
                             double ratio) {
  using Key = std::tuple<std::string, QRgb, int, double>;
  static std::map<Key, QPixmap> made;
  if (!known(symbol)) return {};
  const std::string_view themed = themeName(symbol);
  const Key key{std::string(symbol), colour.rgba(), pixels, ratio};
  if (const auto found = made.find(key); found != made.end()) return found->second;
  // Null also when the theme lacks the icon, so the shipped one below covers that case as well as
  // a missing theme or Adwaita name.
  const QIcon source = desktopTheme() && !themed.empty()
                           ? QIcon::fromTheme(QString::fromUtf8(themed.data(), themed.size()))
                           : QIcon();
  if (source.isNull()) {
    QPixmap shipped = SymbolIcon::pixmap(symbol, colour, pixels, ratio);
    // A null result is not kept, so the next call tries again.
    if (!shipped.isNull()) made.emplace(key, shipped);
    return shipped;
  }
  // Rounded to the nearest device pixel: 15 at ratio 1.5 is 22.5 and becomes 23.
  const int device = static_cast<int>(pixels * ratio + 0.5);
  QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The image has no ratio yet, so its rect is in device pixels. The block ends the painter
    // before the image is turned into a pixmap.
    QPainter painter(&image);
    source.paint(&painter, image.rect());
    // Symbolic icons are drawn in one dark colour: keep their shape, take the caller's colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
  }
  QPixmap tinted = QPixmap::fromImage(image);
  tinted.setDevicePixelRatio(ratio);
  made.emplace(key, tinted);
  return tinted;
}

QIcon IconRegistry::icon(std::string_view symbol, const QColor& colour, int pixels) {
  // Tried once at ratio 1, so that a symbol that cannot be drawn gives a null icon rather than a
  // blank one.
  if (pixmap(symbol, colour, pixels).isNull()) return {};
  return ThemedIcon::make(
      [symbol = std::string(symbol)](const QColor& shade, int size, double ratio) {
        return pixmap(symbol, shade, size, ratio);
      },
      colour);
}

}  // namespace varnex
