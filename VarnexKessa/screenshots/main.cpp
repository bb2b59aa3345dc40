// kessa-screenshots [--ratio 2] [folder]: renders the app's named states offscreen, light and
// dark, to PNG files in `folder` (default: screenshots/ beside the program), one per state and
// appearance (<state>-light.png, <state>-dark.png; with --ratio 2, at device pixel ratio 2:
// <state>-light@2x.png, <state>-dark@2x.png):
//   controls          the shared controls and the nine colours
//   signin-idle       the workspace without a session: the sign-in panel
//   signin-waiting    the same while the browser is open, with an error below
//   connection        the connection sheet
//   setup-drives      the setup window's drive list (one drive mounted, one mounting)
//   setup-helper      the setup window when the helper is missing from the program's folder
//   setup-extension   the setup window's steps for turning FUSE on
//   workspace         the workspace placeholder with two drives
//   browser-*         the drive browser's window in its states, over drives the service double
//                     in this process serves (BrowserShots.h)
//   banner-*, sheet-*, alert-*  the browser's banners, sheets and alerts (BrowserSheetShots.h)
//   update-reminder   the status panel's "new version" card
//   update-settings   the updates settings section, last checked (-offer: with a release on offer)
//   edit-drive        the new drive sheet with a name typed
//   edit-fork         the fork sheet of the selected drive with a name typed
//   access-keys       the access keys sheet as it opens (no service: no keys listed)
//   launcher-*, status-*, mount-setup
//                     the search launcher, the status panel and the mount setup sheet
//                     (LauncherShots.h)
//   panels-*          the browser's activity panels in its panel stack (ActivityShots.h)
//   saved-changes, history, offline-files, offline-files-empty
//                     the saved-changes, version-history and offline-files sheets (PanelShots.h)
//   settings-*        the settings window's pages, and its Advanced page scrolled
//                     (SettingsShots.h)
// The views are drawn over a model whose state the program scripts, the browser's over a model
// connected to the service double on 127.0.0.1; it touches no other network, no keyring and no
// file of the user (its folders are in a temporary folder, removed at the end). Each picture is
// the view as drawn, at device pixel ratio 1 or the one asked for (the offscreen screen scaled
// through QT_SCALE_FACTOR).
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

#include "VarnexKessa/AppServices.h"
#include "VarnexKessa/WorkspaceContent.h"
#include "VarnexKessa/WorkspacePlaceholder.h"
#include "VarnexKessa/account/view/AccessKeysView.h"
#include "VarnexKessa/account/view/ConnectionView.h"
#include "VarnexKessa/account/view/EditView.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/mount/ExtensionStatus.h"
#include "VarnexKessa/screenshots/ActivityShots.h"
#include "VarnexKessa/screenshots/BrowserSheetShots.h"
#include "VarnexKessa/screenshots/BrowserShots.h"
#include "VarnexKessa/screenshots/LauncherShots.h"
#include "VarnexKessa/screenshots/PanelShots.h"
#include "VarnexKessa/screenshots/Pictures.h"
#include "VarnexKessa/screenshots/ServedDrives.h"
#include "VarnexKessa/screenshots/SettingsShots.h"
#include "VarnexKessa/screenshots/UpdateStates.h"
#include "VarnexKessa/setup/view/SetupView.h"
#include "VarnexKessa/shell/AppStyle.h"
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

// A window-sized view over `model` in a scripted state.
struct Scripted {
  KessaModel& model;
  BrowserSignIn& signIn;

  void reset() const {
    model.session.signingIn.set(false);
    model.surfaces.error.set(std::nullopt);
    model.catalog.drives.set({});
    model.catalog.mountStates.set({});
    model.catalog.mountAvailable.set(false);
    model.catalog.extensionMessage.set("Checking drive connection\u2026");
  }
  void twoDrives() const {
    model.catalog.drives.set({{std::string(32, 'a'), "Work", 1 << 30, 120},
                              {std::string(32, 'b'), "Photos", 3LL << 30, 2400}});
    model.catalog.mountStates.set({{std::string(32, 'a'), ModelCatalog::kMounted},
                                   {std::string(32, 'b'), ModelCatalog::kMounting}});
    model.catalog.mountAvailable.set(true);
    model.catalog.extensionMessage.set(ExtensionStatus::kReady);
  }
  // The workspace's content without a session: the sign-in panel.
  std::unique_ptr<QWidget> signedOut() const {
    return sized(placeholderWorkspace(signIn, [](const std::string&) {})(model, {}), 1120, 740);
  }
  static std::unique_ptr<QWidget> sized(std::unique_ptr<QWidget> view, int width, int height) {
    view->resize(width, height);
    return view;
  }

  std::unique_ptr<QWidget> signInIdle() const {
    reset();
    return signedOut();
  }
  std::unique_ptr<QWidget> signInWaiting() const {
    reset();
    model.session.signingIn.set(true);
    model.surfaces.error.set("Could not open your browser. Please try again.");
    return signedOut();
  }
  std::unique_ptr<QWidget> connection() const {
    reset();
    return std::make_unique<ConnectionView>(model, [] {});
  }
  std::unique_ptr<QWidget> setupDrives() const {
    reset();
    twoDrives();
    return sized(std::make_unique<SetupView>(model, true, [] {}), 900, 650);
  }
  std::unique_ptr<QWidget> setupHelper() const {
    reset();
    // As the program finds it: no helper in its folder, so no transport of its own.
    model.catalog.extensionMessage.set(ExtensionStatus::kNotRegistered);
    return sized(std::make_unique<SetupView>(model, false, [] {}), 900, 650);
  }
  std::unique_ptr<QWidget> setupExtension() const {
    reset();
    model.catalog.extensionMessage.set(ExtensionStatus::kSwitchedOff);
    return sized(std::make_unique<SetupView>(model, false, [] {}), 900, 650);
  }
  // The new drive or fork sheet with `name` typed; a fork of the selected drive "Work".
  std::unique_ptr<QWidget> edit(EditIntent intent, const QString& name) const {
    reset();
    twoDrives();
    model.catalog.selectedDrive.set(std::string(32, 'a'));
    auto sheet = std::make_unique<EditView>(intent, model, [] {});
    sheet->nameField().setText(name);
    emit sheet->nameField().textEdited(name);
    return sheet;
  }
  // The access keys sheet as it opens; with no service its list stays empty.
  std::unique_ptr<QWidget> accessKeys() const {
    reset();
    return std::make_unique<AccessKeysView>(model, [] {});
  }
  std::unique_ptr<QWidget> workspace() const {
    reset();
    twoDrives();
    return sized(std::make_unique<WorkspacePlaceholder>(model), 1120, 740);
  }
};

// Renders every state in both appearances to `folder`; the number of pictures not written.
int render(const std::filesystem::path& folder, int ratio, const Scripted& scripted,
           ModelServices& parts, ServedDrives& served) {
  std::vector<ScreenshotState> states = {
      {"controls", controlsGallery},
      {"signin-idle", [&] { return scripted.signInIdle(); }},
      {"signin-waiting", [&] { return scripted.signInWaiting(); }},
      {"connection", [&] { return scripted.connection(); }},
      {"setup-drives", [&] { return scripted.setupDrives(); }},
      {"setup-helper", [&] { return scripted.setupHelper(); }},
      {"setup-extension", [&] { return scripted.setupExtension(); }},
      {"workspace", [&] { return scripted.workspace(); }},
      {"update-reminder", updateReminderState},
      {"update-settings", updateSettingsState},
      {"update-settings-offer", updateSettingsOfferState},
      {"edit-drive", [&] { return scripted.edit(EditIntent::drive, "Design reviews"); }},
      {"edit-fork", [&] { return scripted.edit(EditIntent::fork, "Work copy"); }},
      {"access-keys", [&] { return scripted.accessKeys(); }}};
  for (ScreenshotState& state : browserShots(served, scripted.model, parts, scripted.signIn))
    states.push_back(std::move(state));
  for (ScreenshotState& state :
       launcherShots(scripted.model, parts.executor, parts.workers, parts.imports))
    states.push_back(std::move(state));
  for (ScreenshotState& state : browserSheetShots(scripted.model, parts.executor, parts.workers))
    states.push_back(std::move(state));
  for (ScreenshotState& state :
       panelShots(scripted.model, parts.executor, parts.workers, parts.desktop))
    states.push_back(std::move(state));
  // They leave the served model's transfer and upload fields set.
  for (ScreenshotState& state : activityShots(served, scripted.signIn))
    states.push_back(std::move(state));
  // Last: they leave the model signed in.
  for (ScreenshotState& state : settingsShots(scripted.model, parts, scripted.signIn))
    states.push_back(std::move(state));
  int failures = 0;
  for (const auto& [name, make] : states) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
      Theme::setAppearance(appearance);
      std::unique_ptr<QWidget> view = make();
      // Drawn without being shown: a view that checks the system when shown (the setup view's
      // readiness) keeps the scripted state.
      view->setAttribute(Qt::WA_DontShowOnScreen);
      const std::string file = pictureFile(folder, name, ratio).string();
      if (!drawPicture(*view).save(QString::fromStdString(file))) {
        std::fprintf(stderr, "kessa-screenshots: could not write %s\n", file.c_str());
        ++failures;
      } else {
        std::printf("%s\n", file.c_str());
      }
    }
  }
  return failures;
}

}  // namespace
}  // namespace varnex

int main(int argc, char** argv) {
  using namespace varnex;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  int ratio = 1;
  if (arguments.size() >= 2 && arguments[0] == "--ratio") {
    ratio = std::atoi(arguments[1].c_str());
    if (ratio < 1 || ratio > 4) {
      std::fprintf(stderr, "kessa-screenshots: the ratio is a whole number from 1 to 4\n");
      return 2;
    }
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  // The offscreen screen's ratio, which every window drawn takes.
  setenv("QT_SCALE_FACTOR", std::to_string(ratio).c_str(), 1);
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder = !arguments.empty() ? std::filesystem::absolute(arguments[0])
                                                          : program.parent_path() / "screenshots";
  std::filesystem::create_directories(folder);
  // The model's folders, in a scratch folder of this run only.
  char scratchName[] = "/tmp/kessa-screenshots.XXXXXX";
  if (!::mkdtemp(scratchName)) return 1;
  const std::filesystem::path scratch = scratchName;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
    setenv(name, scratch.c_str(), 1);
  unsetenv("KESSA_ENDPOINT");
  int failures = 0;
  {
    QApplication app(argc, argv);
    // The build's resources, beside this program (the app finds its own in its install layout).
    Theme::setResourceFolder(program.parent_path() / "resources");
    Theme::registerFonts();
    AppStyle::install();
    IconRegistry::useAdwaita();
    AppServices parts;
    KessaModel model(parts.services());
    const Scripted scripted{model, parts.browserSignIn()};
    try {
      ServedDrives served(parts.services(), scratch);
      failures = render(folder, ratio, scripted, parts.services(), served);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "kessa-screenshots: %s\n", failure.what());
      failures = 1;
    }
  }
  std::filesystem::remove_all(scratch, error);
  return failures == 0 ? 0 : 1;
}
