#include "VarnexKessa/browser/view/KeyboardCommandFilter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <utility>

namespace varnex {

KeyboardCommandFilter::KeyboardCommandFilter(QWidget& window, std::function<bool()> canBrowseFiles,
                                             std::function<void(BrowserCommand)> run,
                                             QObject* parent)
    : QObject(parent),
      window_(window),
      canBrowseFiles_(std::move(canBrowseFiles)),
      run_(std::move(run)) {
  qApp->installEventFilter(this);
}

KeyboardCommandFilter::~KeyboardCommandFilter() { qApp->removeEventFilter(this); }

KeyWindowState KeyboardCommandFilter::state() const {
  const QWidget* focus = QApplication::focusWidget();
  const bool typing =
      qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
      qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus);
  return {.windowActive = window_.isActiveWindow(),
          .modalOpen = QApplication::activeModalWidget() != nullptr,
          .typing = typing,
          .canBrowseFiles = canBrowseFiles_ && canBrowseFiles_()};
}

bool KeyboardCommandFilter::eventFilter(QObject* watched, QEvent* event) {
  // A key press reaches the filter once per widget it is offered to: take it at the first.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  // Only keys sent to the browser's own window: a popup over it (the status panel) takes no
  // activation, so the browser's window stays active while the popup's widgets get the keys.
  if (static_cast<QWidget*>(watched)->window() != window_.window()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const BrowserCommand command =
      KeyboardCommands::commandFor(key->key(), key->modifiers(), state());
  if (command == BrowserCommand::none) return false;
  if (run_) run_(command);
  return true;
}

}  // namespace varnex
