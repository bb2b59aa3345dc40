// kessa-screenshots [folder]: renders the app's named states offscreen, light and dark, to PNG
// files in `folder` (default: screenshots/ beside the program), one per state and appearance:
//   controls-light.png, controls-dark.png   the shared controls and the nine colours
//   update-reminder-*.png                   the status panel's "new version" card
//   update-settings-*.png                   the updates settings section, last checked
//   update-settings-offer-*.png             the same with a release on offer
// Each picture is the view as drawn, at device pixel ratio 1.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VarnexKessa/screenshots/UpdateStates.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/PillButton.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/VarnexMark.h"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its caches until exit on purpose; only its own allocations are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace varnex {
namespace {

QLabel* label(const QString& text, double points, const QColor& colour) {
  auto* made = new QLabel(text);
  made->setFont(Theme::font(points));
  QPalette colours = made->palette();
  colours.setColor(QPalette::WindowText, colour);
  made->setPalette(colours);
  return made;
}

// A swatch of one colour with its name, for checking the palette by eye.
QWidget* swatch(const char* name, const QColor& colour) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* chip = new QLabel;
  QPixmap fill(72, 36);
  fill.fill(colour);
  {
    QPainter painter(&fill);
    painter.setPen(Theme::current().line);
    painter.drawRect(0, 0, 71, 35);
  }
  chip->setPixmap(fill);
  layout->addWidget(chip);
  layout->addWidget(label(QString("%1 %2").arg(name, colour.name()), 10, Theme::current().muted));
  return box;
}

std::unique_ptr<QWidget> controlsGallery() {
  const Palette& theme = Theme::current();
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  QPalette colours = page->palette();
  colours.setColor(QPalette::Window, theme.background);
  page->setPalette(colours);
  auto* grid = new QGridLayout(page.get());
  grid->setContentsMargins(24, 24, 24, 24);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(14);
  int row = 0;
  auto line = [&](const char* name, std::vector<QWidget*> widgets) {
    grid->addWidget(label(name, 11, theme.muted), row, 0);
    int column = 1;
    for (QWidget* widget : widgets) grid->addWidget(widget, row, column++, Qt::AlignLeft);
    ++row;
  };
  auto disabled = [](QWidget* widget) {
    widget->setEnabled(false);
    return widget;
  };
  auto pressed = [](QAbstractButton* button) {
    button->setDown(true);
    return button;
  };
  line("FlatButton",
       {new FlatButton("Connect", true), new FlatButton("Cancel", false),
        pressed(new FlatButton("Pressed", true)), disabled(new FlatButton("Disabled", true)),
        disabled(new FlatButton("Disabled", false))});
  line("PillButton",
       {new PillButton("Sign in with browser", true),
        new PillButton("Connect with access key", false), pressed(new PillButton("Pressed", true)),
        disabled(new PillButton("Disabled", true))});
  line("QuietButton",
       {new QuietButton("Settings"), new QuietButton("x"), disabled(new QuietButton("Disabled"))});
  std::vector<QWidget*> icons;
  for (std::string_view name : SymbolIcon::kNames)
    icons.push_back(new IconButton(SymbolIcon::of(name, theme.ink),
                                   QString::fromUtf8(name.data(), name.size())));
  icons.push_back(disabled(new IconButton(SymbolIcon::of("gearshape", theme.ink), "Settings")));
  line("IconButton", icons);
  auto* filled = new FlatField("Server address");
  filled->setText("https://drive.example.com");
  filled->setCursorPosition(0);
  line("FlatField", {new FlatField("Access key"), filled});
  line("VarnexMark", {new VarnexMark(20), new VarnexMark(64), new VarnexMark(128)});
  line("Text", {label("Primary text in Inter 13", 13, theme.ink),
                label("Muted text in Inter 11", 11, theme.muted),
                label("Could not connect.", 13, theme.danger)});
  auto* swatches = new QWidget;
  auto* chips = new QHBoxLayout(swatches);
  chips->setContentsMargins(0, 0, 0, 0);
  const std::pair<const char*, QColor> named[] = {
      {"background", theme.background}, {"panel", theme.panel},   {"ink", theme.ink},
      {"muted", theme.muted},           {"line", theme.line},     {"input", theme.input},
      {"selected", theme.selected},     {"accent", theme.accent}, {"danger", theme.danger}};
  for (const auto& [name, colour] : named) chips->addWidget(swatch(name, colour));
  grid->addWidget(label("Colours", 11, theme.muted), row, 0);
  grid->addWidget(swatches, row, 1, 1, 5);
  return page;
}

}  // namespace
}  // namespace varnex

int main(int argc, char** argv) {
  using namespace varnex;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  Theme::registerFonts();
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder =
      argc > 1 ? std::filesystem::path(argv[1]) : program.parent_path() / "screenshots";
  std::filesystem::create_directories(folder);

  const std::pair<const char*, std::function<std::unique_ptr<QWidget>()>> states[] = {
      {"controls", controlsGallery},
      {"update-reminder", updateReminderState},
      {"update-settings", updateSettingsState},
      {"update-settings-offer", updateSettingsOfferState}};
  int failures = 0;
  for (const auto& [name, make] : states) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
      Theme::setAppearance(appearance);
      std::unique_ptr<QWidget> view = make();
      view->adjustSize();
      view->show();
      QApplication::processEvents();
      const std::string file =
          (folder /
           (std::string(name) + (appearance == Appearance::dark ? "-dark" : "-light") + ".png"))
              .string();
      if (!view->grab().save(QString::fromStdString(file))) {
        std::fprintf(stderr, "kessa-screenshots: could not write %s\n", file.c_str());
        ++failures;
      } else {
        std::printf("%s\n", file.c_str());
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
