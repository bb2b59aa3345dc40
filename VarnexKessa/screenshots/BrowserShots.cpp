#include "VarnexKessa/screenshots/BrowserShots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <cstdio>

#include "VarnexKessa/WorkspaceContent.h"
#include "VarnexKessa/browser/BrowserState.h"
#include "VarnexKessa/browser/view/BreadcrumbBar.h"
#include "VarnexKessa/browser/view/BreadcrumbLink.h"
#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/browser/view/FileAreaView.h"
#include "VarnexKessa/browser/view/SidebarView.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

namespace {

// The entries of the drive "Work" at its root.
constexpr std::size_t kWorkEntries = 10;

void sendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = {}) {
  QMouseEvent event(type, at, to->mapToGlobal(at),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, modifiers);
  QApplication::sendEvent(to, &event);
}

// The app's browser workspace at `size`, drawn offscreen; frozen into one picture when a menu
// is drawn over it.
class Shot : public QWidget {
 public:
  Shot(std::unique_ptr<QWidget> workspace, const CountedPreviews* previews, QSize size)
      : previews_(previews) {
    setFixedSize(size);
    content_ = workspace.release();
    content_->setParent(this);
    content_->setGeometry(rect());
    setAttribute(Qt::WA_DontShowOnScreen);
    show();
  }

  BrowserWindowView& window() const { return *content_->findChild<BrowserWindowView*>(); }
  FileAreaView& area() const { return window().fileArea(); }

  // Runs the loop, drawing the window now and then (a painted cell asks for its preview), until
  // `done` holds and no preview asked for is still coming over two drawings in a row (a drawing
  // may ask again for a cell whose request an earlier one dropped); reports a state it never
  // reached.
  void settle(const std::function<bool()>& done, const char* what) {
    int calm = 0;
    auto still = [&] {
      content_->grab();
      calm = done() && (!previews_ || previews_->pending() == 0) ? calm + 1 : 0;
      return calm >= 2;
    };
    if (!settleUntil(still)) std::fprintf(stderr, "kessa-screenshots: %s never came\n", what);
    QApplication::processEvents();
  }
  void settleListing(std::size_t entries) {
    settle([this, entries] { return listed() && area().entries().size() == entries; },
           "the listing");
  }

  // Whether the listing ended (the spinner stopped).
  bool listed() const { return !window().spinnerShown(); }
  // After a click that starts a listing, which may start on a later turn of the loop: the
  // listing it started ended and the folder on show is empty.
  void settleEmptied(const char* what) {
    settleUntil([this] { return !listed(); }, 5);
    settle([this] { return listed() && area().entries().empty(); }, what);
  }

  // The centre of the cell of `path` in the file area.
  QPoint cell(const std::string& path) const {
    const std::vector<kessa::FileEntry>& entries = area().entries();
    for (std::size_t index = 0; index < entries.size(); ++index)
      if (entries[index].path == path)
        return area().layout().frame(static_cast<int>(index)).center().toPoint();
    return {};
  }
  void click(const std::string& path, Qt::KeyboardModifiers modifiers = {}) {
    const QPoint at = cell(path);
    sendMouse(&area(), QEvent::MouseButtonPress, at, Qt::LeftButton, modifiers);
    sendMouse(&area(), QEvent::MouseButtonRelease, at, Qt::NoButton, modifiers);
  }
  void doubleClick(const std::string& path) {
    click(path);
    sendMouse(&area(), QEvent::MouseButtonDblClick, cell(path), Qt::LeftButton);
    sendMouse(&area(), QEvent::MouseButtonRelease, cell(path), Qt::NoButton);
  }
  void press(const QString& text) {
    for (QAbstractButton* button : content_->findChildren<QAbstractButton*>())
      if (button->text() == text) {
        button->click();
        return;
      }
    std::fprintf(stderr, "kessa-screenshots: no button \"%s\"\n", qPrintable(text));
  }

  // The window with `menu` drawn where it opened, as one picture in place of the window.
  void freezeWith(QMenu* menu) {
    QApplication::processEvents();
    QPixmap picture = content_->grab();
    if (menu) {
      QPainter painter(&picture);
      painter.drawPixmap(menu->pos() - content_->mapToGlobal(QPoint(0, 0)), menu->grab());
      menu->close();
    }
    auto* frozen = new QLabel(this);
    frozen->setPixmap(picture);
    frozen->setGeometry(rect());
    content_->hide();
    frozen->show();
  }

 private:
  const CountedPreviews* previews_;
  QWidget* content_;
};

std::unique_ptr<QWidget> made(std::unique_ptr<Shot> shot) { return shot; }

// How the served model's browser opens: the window's size, the browser's settings (the grid or
// the list; Report.pdf pinned or no pins) and the drive on show.
struct Look {
  bool grid = true;
  QSize size = {1120, 740};
  bool pinned = true;
  const char* drive = "Work";
};

struct Served {
  ServedDrives& drives;
  BrowserSignIn& signIn;

  std::unique_ptr<Shot> open(const Look& look = {}) const {
    SettingsStore& settings = drives.services().settings;
    settings.set(BrowserState::kGridKey, look.grid);
    settings.set(BrowserState::kPinnedFilesKey,
                 look.pinned ? "[\"" + drives.pinKey("/Report.pdf") + "\"]" : std::string("{}"));
    drives.model().catalog.selectedDrive.set(drives.drive(look.drive));
    return std::make_unique<Shot>(
        browserWorkspace(drives.services(), signIn, [](const std::string&) {})(drives.model(), {}),
        &drives.previews(), look.size);
  }
  // The root of "Work" listed, with Report.pdf selected.
  std::unique_ptr<Shot> listed(const Look& look = {}) const {
    auto shot = open(look);
    shot->settleListing(kWorkEntries);
    shot->click("/Report.pdf");
    shot->settle([] { return true; }, "the selection");
    return shot;
  }
};

}  // namespace

std::unique_ptr<QWidget> browserShot(ServedDrives& drives, BrowserSignIn& signIn,
                                     const std::function<void(BrowserWindowView&)>& dress,
                                     QSize size) {
  auto shot = Served{drives, signIn}.listed({.size = size});
  dress(shot->window());
  shot->settle([] { return true; }, "the dressed window");
  return shot;
}

std::vector<ScreenshotState> browserShots(ServedDrives& drives, KessaModel& signedOut,
                                          ModelServices& services, BrowserSignIn& signIn) {
  const Served served{drives, signIn};
  return {
      {"browser-grid", [served] { return made(served.listed()); }},
      // Built in the other appearance and switched once on show: it must match browser-grid.
      {"browser-switched",
       [served] {
         const Appearance wanted = Theme::appearance();
         Theme::setAppearance(wanted == Appearance::dark ? Appearance::light : Appearance::dark);
         auto shot = served.listed();
         Theme::setAppearance(wanted);
         shot->settle([] { return true; }, "the repaint");
         return made(std::move(shot));
       }},
      {"browser-list",
       [served] {
         auto shot = served.listed({.grid = false});
         shot->click("/song.mp3", Qt::ControlModifier);
         shot->settle([] { return true; }, "the selection");
         return made(std::move(shot));
       }},
      {"browser-empty-folder",
       [served] {
         auto shot = served.listed();
         shot->doubleClick("/Projects");
         shot->settleEmptied("the empty folder");
         return made(std::move(shot));
       }},
      // In a folder, the pointer over the drive's part of the path: its link to the drive's root.
      {"browser-breadcrumb-hover",
       [served] {
         auto shot = served.listed();
         shot->doubleClick("/Projects");
         shot->settleEmptied("the folder");
         if (BreadcrumbLink* link = shot->window().breadcrumbs().link("Work")) {
           // What Qt marks on the widget under the pointer.
           link->setAttribute(Qt::WA_UnderMouse, true);
           link->update();
         } else {
           std::fprintf(stderr, "kessa-screenshots: no link to the drive's root\n");
         }
         shot->settle([] { return true; }, "the hovered part");
         return made(std::move(shot));
       }},
      {"browser-empty-pinned",
       [served] {
         auto shot = served.open({.pinned = false});
         shot->settleListing(kWorkEntries);
         shot->press("Pinned");
         shot->settleEmptied("the empty pinned view");
         return made(std::move(shot));
       }},
      {"browser-marquee",
       [served] {
         auto shot = served.open();
         shot->settleListing(kWorkEntries);
         FileAreaView& area = shot->area();
         const QRectF first = area.layout().frame(0);
         const QPoint start(static_cast<int>(first.left()) + 30,
                            static_cast<int>(first.bottom()) + 7);
         const QPoint end = area.layout().frame(area.layout().columns() + 2).center().toPoint();
         sendMouse(&area, QEvent::MouseButtonPress, start, Qt::LeftButton);
         sendMouse(&area, QEvent::MouseMove, start + QPoint(10, 10), Qt::LeftButton);
         sendMouse(&area, QEvent::MouseMove, end, Qt::LeftButton);
         return made(std::move(shot));
       }},
      {"browser-context-menu",
       [served] {
         auto shot = served.listed();
         shot->click("/song.mp3", Qt::ControlModifier);
         shot->click("/tiles.png", Qt::ControlModifier);
         FileAreaView& area = shot->area();
         const QPoint at = shot->cell("/Report.pdf");
         QContextMenuEvent event(QContextMenuEvent::Mouse, at, area.mapToGlobal(at));
         QApplication::sendEvent(&area, &event);
         shot->freezeWith(area.openMenu());
         return made(std::move(shot));
       }},
      {"browser-location-menu",
       [served] {
         auto shot = served.listed();
         shot->freezeWith(shot->window().sidebar().openLocationMenu(served.drives.drive("Work")));
         return made(std::move(shot));
       }},
      {"browser-signed-out",
       [&signedOut, &services, &signIn] {
         auto shot = std::make_unique<Shot>(
             browserWorkspace(services, signIn, [](const std::string&) {})(signedOut, {}), nullptr,
             QSize(1120, 740));
         shot->settle([] { return true; }, "the signed-out window");
         return made(std::move(shot));
       }},
      {"browser-loading",
       [served] {
         // The listing waits at the service until the picture is gone; a drive no other picture
         // lists, so no listing kept from before answers.
         auto gate = std::make_shared<kessa::testing::FaultGate>();
         kessa::testing::TestService& service = served.drives.service();
         service.inject(
             kessa::testing::FaultPlan::procedure("list"),
             kessa::testing::Fault::heldAt(gate).repeated(kessa::testing::Fault::kEveryTime));
         auto shot = served.open({.grid = false, .drive = "Family photos"});
         shot->settle([&] { return shot->window().spinnerShown(); }, "the spinner");
         QObject::connect(shot.get(), &QObject::destroyed, [gate, &service] {
           service.clearFaults();
           gate->open();
         });
         return made(std::move(shot));
       }},
      {"browser-error",
       [served] {
         // Every listing fails until the picture is gone; a drive no other picture lists, so no
         // listing kept from before answers.
         kessa::testing::TestService& service = served.drives.service();
         service.inject(kessa::testing::FaultPlan::procedure("list"),
                        kessa::testing::Fault::error(500, "The service could not list this folder.")
                            .repeated(kessa::testing::Fault::kEveryTime));
         auto shot = served.open({.drive = "Archive"});
         shot->settle([&] { return !shot->window().errorLine().text().isEmpty(); },
                      "the error line");
         QObject::connect(shot.get(), &QObject::destroyed, [&service] { service.clearFaults(); });
         return made(std::move(shot));
       }},
      {"browser-small",
       [served] {
         return made(served.listed({.size = {940, 620}}));
       }},
  };
}

}  // namespace varnex
