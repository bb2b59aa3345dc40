/*
 * Connects a system tray icon to a popup window that holds the status panel. A click reaches
 * toggleStatus(), which closes an open popup or else refreshes the panel, fits the popup to it,
 * has placement() compute a position from the icon, the pointer and the screen, and shows it
 * there.
 */
#include "VarnexKessa/launcher/view/TrayItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "VarnexKessa/launcher/view/StatusPopover.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

// popover_ keeps a plain pointer, while the layout hands ownership of the released widget to
// popup_; it is valid as long as popup_ lives.
TrayItem::TrayItem(std::unique_ptr<StatusPopover> popover, QObject* parent)
    : QObject(parent),
      popup_(std::make_unique<QWidget>(nullptr, Qt::Popup)),
      popover_(popover.get()) {
  icon_.setIcon(QIcon(QPixmap::fromImage(Theme::markImage(QSize(22, 13), Theme::current().ink))));
  icon_.setToolTip(kTooltip);
  auto* layout = new QVBoxLayout(popup_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(popover.release());
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::Context) toggleStatus();
  });
}

TrayItem::~TrayItem() = default;

bool TrayItem::show() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  icon_.show();
  return true;
}

bool TrayItem::statusShown() const { return popup_->isVisible(); }

void TrayItem::closeStatus() { popup_->hide(); }

// On a 1440 by 900 screen, a 350 by 500 panel under an icon at x 1300, 22 wide, would start at
// 1136 and is held at 1090. The inner max keeps the clamp's upper bound from falling below its
// lower one when the panel is wider than the screen.
QPoint TrayItem::placement(const QRect& iconGeometry, QPoint cursor, QSize panel,
                           const QRect& screen) {
  // Exclusive edges: QRect's right() and bottom() are the last pixels inside.
  const int screenRight = screen.x() + screen.width();
  const int screenBottom = screen.y() + screen.height();
  QPoint at = iconGeometry.isValid() && !iconGeometry.isEmpty()
                  ? QPoint(iconGeometry.x() + iconGeometry.width() / 2 - panel.width() / 2,
                           iconGeometry.y() + iconGeometry.height())
                  : cursor;
  // Kept on the screen: a tray at the bottom opens the panel above the pointer instead.
  at.setX(std::clamp(at.x(), screen.x(), std::max(screen.x(), screenRight - panel.width())));
  // With the pointer at y 890, 890 + 500 passes 900, so the panel opens at 390.
  if (at.y() + panel.height() > screenBottom)
    at.setY(std::max(screen.y(), at.y() - panel.height()));
  return at;
}

void TrayItem::toggleStatus() {
  if (statusShown()) {
    closeStatus();
    return;
  }
  // Refreshed before measuring, since the new content decides the size that placement() works
  // with.
  popover_->refresh();
  popup_->adjustSize();
  const QPoint cursor = QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(cursor);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1440, 900);
  popup_->move(placement(icon_.geometry(), cursor, popup_->sizeHint(), area));
  popup_->show();
}

}  // namespace varnex
