#include "VarnexKessa/screenshots/BrowserShots.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/browser/view/FileAreaView.h"
#include "VarnexKessa/browser/view/ScriptedBrowserPresenter.h"
#include "VarnexKessa/browser/view/SidebarView.h"

namespace varnex {

namespace {

kessa::FileEntry entry(const std::string& path, bool folder, std::int64_t size, double modified,
                       std::optional<std::string> head = "h1") {
  kessa::FileEntry made;
  made.drive = "d1";
  made.path = path;
  made.inode = "i" + path;
  made.kind = folder ? "directory" : "file";
  made.head = std::move(head);
  made.size = size;
  made.modified = modified;
  return made;
}

// Pictures stand in for previews: a gradient per picture, given at once.
PreviewSource paintedPreviews() {
  return
      [](const kessa::FileEntry& file, PreviewDelivery deliver) -> std::unique_ptr<PreviewTicket> {
        if (!file.path.ends_with(".jpg")) return nullptr;
        QImage image(240, 160, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, 160);
        const int hue = static_cast<int>(std::hash<std::string>{}(file.path) % 360);
        sky.setColorAt(0, QColor::fromHsv(hue, 90, 235));
        sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 160, 150));
        painter.fillRect(image.rect(), sky);
        painter.end();
        deliver(image);
        return nullptr;
      };
}

// The scripted window and its presenter, kept together.
class Shot : public QWidget {
 public:
  explicit Shot(QSize size) {
    setFixedSize(size);
    presenter.state.connected = true;
    presenter.state.drives = {{"d1", "Work", true, "Mounted"},
                              {"d2", "Archive", false, "Not mounted"},
                              {"d3", "Family photos", true, "Mounted"}};
    presenter.state.selectedDrive = "d1";
    presenter.state.selectedName = "Work";
    const double day = 86400, base = 1'765'000'000;
    presenter.state.visible = {
        entry("/Projects", true, 0, base - 9 * day),
        entry("/Receipts", true, 0, base - 30 * day),
        entry("/Budget 2026.xlsx", false, 48'213, base - 2 * day),
        entry("/clip.mov", false, 81'920'000, base - 5 * day),
        entry("/draft.txt", false, 0, base - 1 * day, "local:4"),
        entry("/holiday.jpg", false, 2'411'008, base - 40 * day),
        entry("/lake.jpg", false, 3'100'772, base - 41 * day),
        entry("/meeting notes with a very long name.txt", false, 1'532, base - 3 * day),
        entry("/Report.pdf", false, 912'345, base - 12 * day),
        entry("/song.mp3", false, 5'230'100, base - 70 * day),
    };
    presenter.offlineCopies = {{"/Report.pdf", true}, {"/Budget 2026.xlsx", false}};
    presenter.pinnedIds = {"/Report.pdf"};
    presenter.state.selection = BrowserSelection::of({"/Report.pdf"});
    window = new BrowserWindowView(presenter, paintedPreviews(), this);
    window->setGeometry(rect());
    presenter.changed = [this] { window->refresh(); };
  }

  void apply() { window->refresh(); }

  // Shows the window offscreen and lays it out, so that menus can open at its positions.
  void settle() {
    show();
    QApplication::processEvents();
  }

  // The window with `menu` drawn where it opened, as one picture in place of the window.
  void freezeWith(QMenu* menu) {
    QApplication::processEvents();
    QPixmap picture = window->grab();
    if (menu) {
      QPainter painter(&picture);
      painter.drawPixmap(menu->pos() - window->mapToGlobal(QPoint(0, 0)), menu->grab());
      menu->close();
    }
    auto* frozen = new QLabel(this);
    frozen->setPixmap(picture);
    frozen->setGeometry(rect());
    window->hide();
    frozen->show();
  }

  ScriptedBrowserPresenter presenter;
  BrowserWindowView* window;
};

std::unique_ptr<QWidget> made(std::unique_ptr<Shot> shot) { return shot; }

std::unique_ptr<Shot> standard(QSize size = {1120, 740}) {
  auto shot = std::make_unique<Shot>(size);
  shot->apply();
  return shot;
}

void sendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  QMouseEvent event(type, at, to->mapToGlobal(at),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, {});
  QApplication::sendEvent(to, &event);
}

}  // namespace

std::unique_ptr<QWidget> browserShot(const std::function<void(BrowserWindowView&)>& dress) {
  auto shot = standard();
  shot->settle();
  dress(*shot->window);
  QApplication::processEvents();
  return shot;
}

std::vector<ScreenshotState> browserShots() {
  return {
      {"browser-grid", [] { return made(standard()); }},
      {"browser-list",
       [] {
         auto shot = standard();
         shot->presenter.state.grid = false;
         shot->presenter.state.selection = {{"/Report.pdf", "/song.mp3"}, "/Report.pdf"};
         shot->apply();
         return made(std::move(shot));
       }},
      {"browser-empty-folder",
       [] {
         auto shot = standard();
         shot->presenter.state.directory = "/Projects";
         shot->presenter.state.visible.clear();
         shot->apply();
         return made(std::move(shot));
       }},
      {"browser-empty-pinned",
       [] {
         auto shot = standard();
         shot->presenter.state.pinnedOnly = true;
         shot->presenter.state.visible.clear();
         shot->apply();
         return made(std::move(shot));
       }},
      {"browser-marquee",
       [] {
         auto shot = standard();
         shot->presenter.state.selection = {};
         shot->apply();
         shot->settle();
         FileAreaView& area = shot->window->fileArea();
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
       [] {
         auto shot = standard();
         shot->presenter.state.selection = {{"/Report.pdf", "/song.mp3", "/lake.jpg"},
                                            "/Report.pdf"};
         shot->apply();
         shot->settle();
         FileAreaView& area = shot->window->fileArea();
         const QPoint at = area.layout().frame(8).center().toPoint();
         QContextMenuEvent event(QContextMenuEvent::Mouse, at, area.mapToGlobal(at));
         QApplication::sendEvent(&area, &event);
         shot->freezeWith(area.openMenu());
         return made(std::move(shot));
       }},
      {"browser-location-menu",
       [] {
         auto shot = standard();
         shot->settle();
         shot->freezeWith(shot->window->sidebar().openLocationMenu("d1"));
         return made(std::move(shot));
       }},
      {"browser-signed-out",
       [] {
         auto shot = standard();
         shot->presenter.state = {};
         shot->presenter.state.drives = {};
         shot->apply();
         return made(std::move(shot));
       }},
      {"browser-loading",
       [] {
         auto shot = standard();
         shot->presenter.state.directory = "/Projects";
         shot->presenter.state.visible.clear();
         shot->presenter.state.loading = true;
         shot->presenter.state.grid = false;
         shot->apply();
         return made(std::move(shot));
       }},
      {"browser-error",
       [] {
         auto shot = standard();
         shot->presenter.state.error =
             "The folder could not be listed: the service is unreachable.";
         shot->apply();
         return made(std::move(shot));
       }},
      {"browser-small",
       [] {
         return made(standard({940, 620}));
       }},
  };
}

}  // namespace varnex
