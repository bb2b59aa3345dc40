#include "VarnexKessa/shell/Theme.h"

#include <QFontDatabase>
#include <QPainter>
#include <QSvgRenderer>
#include <optional>

#include "VarnexKessa/app/InstallLayout.h"

namespace varnex {
namespace {

QColor rgb(unsigned value) {
  return QColor::fromRgb(value >> 16, (value >> 8) & 0xff, value & 0xff);
}

Appearance currentAppearance = Appearance::light;
std::optional<std::filesystem::path> chosenFolder;

}  // namespace

const Palette& Theme::palette(Appearance appearance) {
  static const Palette light{rgb(0xFBFBFA), rgb(0xFFFFFF), rgb(0x202020),
                             rgb(0x666665), rgb(0xE2E2DF), rgb(0xF7F7F6),
                             rgb(0xE5E5E3), rgb(0x242424), rgb(0xB54734)};
  static const Palette dark{rgb(0x1B1B1B), rgb(0x202020), rgb(0xF0F0ED),
                            rgb(0xA6A6A2), rgb(0x3B3B39), rgb(0x2A2A29),
                            rgb(0x383836), rgb(0x242424), rgb(0xB54734)};
  return appearance == Appearance::dark ? dark : light;
}

const Palette& Theme::current() { return palette(currentAppearance); }

Appearance Theme::appearance() { return currentAppearance; }

void Theme::setAppearance(Appearance appearance) { currentAppearance = appearance; }

Appearance Theme::resolve(std::string_view setting, Appearance system) {
  // The settings window stores "Light" and "Dark".
  if (setting == "light" || setting == "Light") return Appearance::light;
  if (setting == "dark" || setting == "Dark") return Appearance::dark;
  return system;
}

std::filesystem::path Theme::resourceFolder() {
  if (chosenFolder) return *chosenFolder;
  return InstallLayout::ofThisProgram().resources();
}

void Theme::setResourceFolder(std::filesystem::path folder) { chosenFolder = std::move(folder); }

bool Theme::registerFonts() {
  bool all = true;
  for (const char* file : {"Inter-Regular.otf", "Inter-Medium.otf"}) {
    const auto path = resourceFolder() / file;
    all = QFontDatabase::addApplicationFont(QString::fromStdString(path.string())) >= 0 && all;
  }
  return all;
}

QFont Theme::font(double points, QFont::Weight weight) {
  QFont font(QStringLiteral("Inter"));
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

QImage Theme::markImage(QSize size, const QColor& color) {
  QSvgRenderer renderer(QString::fromStdString((resourceFolder() / "VarnexMark.svg").string()));
  if (!renderer.isValid()) return {};
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // Fitted and centred at 128 to 80.
  const double width = std::min<double>(size.width(), size.height() * 128.0 / 80.0);
  const double height = width * 80.0 / 128.0;
  renderer.render(&painter,
                  QRectF((size.width() - width) / 2, (size.height() - height) / 2, width, height));
  // A template image: the artwork's shape in the one colour asked for.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  return image;
}

double Theme::stateOpacity(bool enabled, bool down, double disabled, double pressed) {
  if (!enabled) return disabled;
  return down ? pressed : 1.0;
}

}  // namespace varnex
