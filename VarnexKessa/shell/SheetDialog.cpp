#include "VarnexKessa/shell/SheetDialog.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

SheetDialog::SheetDialog(QWidget* window)
    : QDialog(window ? window->window() : nullptr, Qt::Dialog) {
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
}

SheetDialog* SheetDialog::open(QWidget* window, std::unique_ptr<QWidget> content,
                               std::function<void()> finished) {
  auto* dialog = new SheetDialog(window);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  if (!content->windowTitle().isEmpty()) dialog->setWindowTitle(content->windowTitle());
  layout->addWidget(content.release());
  QObject::connect(dialog, &QDialog::finished, dialog, [finished = std::move(finished)] {
    if (finished) finished();
  });
  dialog->open();
  return dialog;
}

QWidget* SheetDialog::windowInUse() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = window->windowType();
    if (window->isVisible() && type != Qt::Popup && type != Qt::ToolTip) return window;
  }
  return nullptr;
}

void SheetDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setPen(QPen(Theme::current().line, kBorder));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

bool SheetDialog::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  // Content that shows, hides or wraps anew: the sheet takes the height it now needs. A child
  // shown grows the sheet through its layout at once, with no request: the resize says so.
  if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) && isVisible())
    holdSize();
  return handled;
}

void SheetDialog::holdSize() {
  QLayout* own = layout();
  if (!own) {
    setFixedSize(size());
    return;
  }
  const QSize least = own->totalMinimumSize();
  const int width = std::max(this->width(), least.width());
  const int height =
      own->hasHeightForWidth() ? own->totalHeightForWidth(width) : own->totalSizeHint().height();
  setFixedSize(width, std::max(height, least.height()));
}

void SheetDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A sheet's size is its content's: held fixed, so that window managers offer no maximise or
  // resize of it (openbox ignores the hints that ask for no maximise button on a dialog).
  holdSize();
  // Over the middle of its window, wherever the window manager would have put a new window.
  if (QWidget* over = parentWidget()) {
    const QRect frame = over->window()->geometry();
    move(frame.center() - QPoint(width() / 2, height() / 2));
  }
}

}  // namespace varnex
