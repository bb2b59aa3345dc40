/*
 * Drives a top-level search window from two sides: the user's keys and focus, and the launcher's
 * own signals. The constructor hooks up the launcher's dismiss callback, its height and the
 * descriptor to watch, and puts an event filter on the whole application; the destructor takes
 * back the filter and the callback. Showing sets the active surface, places a hidden window and
 * renews the launcher's focus, while the hot key, a dismissal and a lost activation can each end
 * in hidePanel.
 */
#include "VarnexKessa/launcher/view/SearchPanel.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "VarnexKessa/launcher/PanelPlacement.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

namespace {

// Return and Enter stay separate values for PanelKeys; a key that is not listed becomes `other`.
PanelKey keyOf(int key) {
  switch (key) {
    case Qt::Key_Return:
      return PanelKey::returnKey;
    case Qt::Key_Enter:
      return PanelKey::enter;
    case Qt::Key_Escape:
      return PanelKey::escape;
    case Qt::Key_Up:
      return PanelKey::up;
    case Qt::Key_Down:
      return PanelKey::down;
    default:
      return PanelKey::other;
  }
}

ScreenRect rectOf(const QRect& rect) {
  return ScreenRect{static_cast<double>(rect.x()), static_cast<double>(rect.y()),
                    static_cast<double>(rect.width()), static_cast<double>(rect.height())};
}

}  // namespace

SearchPanel::SearchPanel(LauncherPresenter& launcher, KessaModel& model, PanelFactory panels,
                         bool composited)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      launcher_(launcher),
      model_(model),
      keys_(launcher),
      view_(new LauncherView(launcher, model, std::move(panels))) {
  setWindowTitle(kTitle);
  if (composited)
    setAttribute(Qt::WA_TranslucentBackground);
  else
    ViewParts::fill(*this, Theme::current().panel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  setFixedSize(static_cast<int>(PanelPlacement::kWidth), static_cast<int>(launcher_.height.get()));
  // The launcher outlives the panel and this callback holds `this`, so the destructor has to clear
  // it.
  launcher_.dismiss = [this] { hidePanel(); };
  // Growing downwards: the top-left stays where it is.
  subscriptions_.push_back(launcher_.height.subscribe([this](double height) {
    // Read before the resize, so that move() can put the window back at the same point should
    // resizing have shifted it.
    const QPoint topLeft = pos();
    setFixedSize(static_cast<int>(PanelPlacement::kWidth), static_cast<int>(height));
    move(topLeft);
  }));
  subscriptions_.push_back(
      launcher_.localChanges.subscribe([this](int descriptor) { watchLocalFiles(descriptor); }));
  qApp->installEventFilter(this);
}

SearchPanel::~SearchPanel() {
  qApp->removeEventFilter(this);
  launcher_.dismiss = nullptr;
}

void SearchPanel::watchLocalFiles(int descriptor) {
  if (descriptor < 0) {
    if (localChanges_) localChanges_->setEnabled(false);
    return;
  }
  // The notifier is kept while the descriptor stays the same, even when disabled, so a repeated
  // request just switches it on again. A different descriptor replaces it and needs a new
  // connection.
  if (!localChanges_ || localChanges_->socket() != descriptor) {
    localChanges_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    connect(localChanges_.get(), &QSocketNotifier::activated, this, [this] {
      // Readable until the index reads its changes on a worker: off until the new answer.
      localChanges_->setEnabled(false);
      launcher_.localFilesChanged();
    });
  }
  localChanges_->setEnabled(true);
}

void SearchPanel::showPanel() {
  model_.surfaces.activeSurface.set(AppSurface::search);
  if (!isVisible()) {
    std::vector<ScreenArea> screens;
    // The primary screen first, as the fallback when the pointer is on none.
    QList<QScreen*> all = QGuiApplication::screens();
    // Taken out and put back in front, so it is listed once. With no primary screen this prepends
    // a null pointer, which the loop skips.
    all.removeOne(QGuiApplication::primaryScreen());
    all.prepend(QGuiApplication::primaryScreen());
    for (QScreen* screen : all)
      if (screen)
        screens.push_back({rectOf(screen->geometry()), rectOf(screen->availableGeometry())});
    const QPoint cursor = QCursor::pos();
    const ScreenRect place = PanelPlacement::place(screens, cursor.x(), cursor.y(), height());
    move(static_cast<int>(place.x), static_cast<int>(place.y));
  }
  show();
  raise();
  activateWindow();
  launcher_.renewFocus();
}

// Hiding an active panel also ends its activation, so changeEvent may queue its check; that check
// finds the panel invisible and does nothing more.
void SearchPanel::hidePanel() {
  launcher_.stop();
  hide();
  model_.surfaces.activeSurface.set(AppSurface::workspace);
}

void SearchPanel::toggle(const std::function<void()>& before) {
  if (isVisible()) {
    hidePanel();
    return;
  }
  if (before) before();
  launcher_.reset();
  showPanel();
}

bool SearchPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !isVisible() || !isActiveWindow())
    return QWidget::eventFilter(watched, event);
  // Only keys sent to this panel's own widgets: a sheet is a window of its own.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // The result decides the key's fate: true ends its delivery, false lets the widget it was sent
  // to have it.
  return keys_.handle(keyOf(key->key()), view_->sheetOpen());
}

void SearchPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || isActiveWindow()) return;
  // One turn later: by then a sheet may have taken the focus, or the panel may have it back.
  ViewParts::later(model_.executor(), *this, [this] {
    if (isVisible() && !isActiveWindow() && !view_->sheetOpen()) hidePanel();
  });
}

}  // namespace varnex
