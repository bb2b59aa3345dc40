#include "VarnexKessa/shell/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QWidget>
#include <optional>
#include <vector>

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
  static const Palette light{rgb(0xFBFBFA), rgb(0xFFFFFF), rgb(0x202020), rgb(0x666665),
                             rgb(0xE2E2DF), rgb(0xF7F7F6), rgb(0xE5E5E3), rgb(0x242424),
                             rgb(0xFFFFFF), rgb(0xB54734)};
  // The primary button is light on the dark panels: #242424 there would be a dark grey button
  // on dark grey, its edge lost. Error text is the same red made lighter: #B54734 reads at 3:1 on
  // the dark panels, too faint for a line of text.
  static const Palette dark{rgb(0x1B1B1B), rgb(0x202020), rgb(0xF0F0ED), rgb(0xA6A6A2),
                            rgb(0x3B3B39), rgb(0x2A2A29), rgb(0x383836), rgb(0xF0F0ED),
                            rgb(0x202020), rgb(0xE27461)};
  return appearance == Appearance::dark ? dark : light;
}

const Palette& Theme::current() { return palette(currentAppearance); }

Appearance Theme::appearance() { return currentAppearance; }

QColor Theme::follow(const QColor& colour, Appearance from, Appearance appearance) {
  // In this order: where two names share a value, the first one's counterpart is taken.
  static constexpr QColor Palette::*kNames[] = {
      &Palette::background, &Palette::panel, &Palette::ink,      &Palette::muted,
      &Palette::line,       &Palette::input, &Palette::selected, &Palette::accent,
      &Palette::onAccent,   &Palette::danger};
  if (from == appearance) return colour;
  for (QColor Palette::*name : kNames) {
    const QColor& old = palette(from).*name;
    if (old.rgb() != colour.rgb()) continue;
    QColor followed = palette(appearance).*name;
    followed.setAlpha(colour.alpha());
    return followed;
  }
  return colour;
}

QPalette Theme::widgetPalette() {
  const Palette& theme = current();
  QPalette colours;
  for (auto role : {QPalette::Window, QPalette::Button}) colours.setColor(role, theme.background);
  for (auto role : {QPalette::Base, QPalette::AlternateBase, QPalette::ToolTipBase})
    colours.setColor(role, theme.panel);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                    QPalette::BrightText, QPalette::ToolTipText})
    colours.setColor(role, theme.ink);
  colours.setColor(QPalette::Highlight, theme.selected);
  colours.setColor(QPalette::HighlightedText, theme.ink);
  colours.setColor(QPalette::PlaceholderText, theme.muted);
  for (auto role : {QPalette::Mid, QPalette::Midlight, QPalette::Dark, QPalette::Shadow})
    colours.setColor(role, theme.line);
  colours.setColor(QPalette::Light, theme.input);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    colours.setColor(QPalette::Disabled, role, theme.muted);
  return colours;
}

namespace {

// The colours `colours` holds, from the palette `from` to the current one.
QPalette followed(QPalette colours, Appearance from) {
  for (int group = 0; group < QPalette::NColorGroups; ++group) {
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      const auto g = static_cast<QPalette::ColorGroup>(group);
      const auto r = static_cast<QPalette::ColorRole>(role);
      if (colours.isBrushSet(g, r))
        colours.setColor(g, r, Theme::follow(colours.color(g, r), from, Theme::appearance()));
    }
  }
  return colours;
}

// The colours written in the style sheet `sheet` as #rrggbb, followed likewise.
QString followed(const QString& sheet, Appearance from) {
  static const QRegularExpression hex("#[0-9a-fA-F]{6}\\b");
  QString restyled;
  qsizetype last = 0;
  for (auto found = hex.globalMatch(sheet); found.hasNext();) {
    const QRegularExpressionMatch match = found.next();
    restyled += sheet.mid(last, match.capturedStart() - last);
    restyled += Theme::follow(QColor(match.captured()), from, Theme::appearance()).name();
    last = match.capturedEnd();
  }
  return restyled + sheet.mid(last);
}

// Every widget in the current appearance, from `from`.
void restyleAll(Appearance from) {
  // Read before anything changes: a palette given to a parent passes on to its children at once,
  // and a colour of the new palette may be another name's colour in the old one.
  struct Planned {
    QPointer<QWidget> widget;
    std::optional<QPalette> colours;
    QString sheet;
  };
  std::vector<Planned> plan;
  for (QWidget* widget : QApplication::allWidgets()) {
    Planned planned{widget, std::nullopt, {}};
    if (widget->testAttribute(Qt::WA_SetPalette))
      planned.colours = followed(widget->palette(), from);
    if (!widget->styleSheet().isEmpty()) planned.sheet = followed(widget->styleSheet(), from);
    plan.push_back(std::move(planned));
  }
  QApplication::setPalette(Theme::widgetPalette());
  for (const Planned& planned : plan) {
    if (!planned.widget) continue;
    if (planned.colours) planned.widget->setPalette(*planned.colours);
    if (!planned.sheet.isEmpty() && planned.sheet != planned.widget->styleSheet())
      planned.widget->setStyleSheet(planned.sheet);
  }
  for (const Planned& planned : plan) {
    if (!planned.widget) continue;
    QEvent changed(Theme::changeEvent());
    QCoreApplication::sendEvent(planned.widget, &changed);
    planned.widget->update();
  }
}

}  // namespace

QEvent::Type Theme::changeEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void Theme::setAppearance(Appearance appearance) {
  const Appearance from = currentAppearance;
  currentAppearance = appearance;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (from == appearance)
    QApplication::setPalette(widgetPalette());
  else
    restyleAll(from);
}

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
