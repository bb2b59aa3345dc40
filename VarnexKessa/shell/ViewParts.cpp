/*
 * Small helpers for building views and taking them apart: coloured labels, filled backgrounds, a
 * symbol beside its text, removal of shown widgets, and jobs tied to a view's lifetime. The
 * colours go into widget palettes, where a change of appearance can find and replace them.
 */
#include "VarnexKessa/shell/ViewParts.h"

#include <QHBoxLayout>
#include <QPointer>

#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ThemedIcon.h"

namespace varnex {

QLabel* ViewParts::label(const QString& text, const QFont& font, const QColor& colour) {
  auto* made = new QLabel(text);
  made->setFont(font);
  QPalette colours = made->palette();
  colours.setColor(QPalette::WindowText, colour);
  made->setPalette(colours);
  return made;
}

void ViewParts::fill(QWidget& view, const QColor& fill) {
  // Without this a plain widget does not paint its Window colour.
  view.setAutoFillBackground(true);
  QPalette colours = view.palette();
  colours.setColor(QPalette::Window, fill);
  colours.setColor(QPalette::WindowText, Theme::current().ink);
  view.setPalette(colours);
}

QWidget* ViewParts::symbolLine(std::string_view symbol, const QString& text, const QFont& font) {
  const Palette& colours = Theme::current();
  auto* line = new QWidget;
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* icon = new QLabel;
  ThemedIcon::show(*icon, SymbolIcon::of(symbol, colours.ink, 16), 16);
  layout->addWidget(icon);
  QLabel* words = label(text, font, colours.ink);
  words->setObjectName("text");
  layout->addWidget(words, 1);
  return line;
}

// Hidden at once because deleteLater() waits for the event loop; clearing the list keeps the
// caller from holding pointers to widgets about to go.
void ViewParts::retire(QLayout& layout, std::vector<QWidget*>& shown) {
  for (QWidget* widget : shown) {
    layout.removeWidget(widget);
    widget->hide();
    widget->deleteLater();
  }
  shown.clear();
}

void ViewParts::later(MainExecutor& executor, const QObject& view, std::function<void()> job) {
  // The view is checked when the job's turn comes, so a job whose view has been destroyed
  // meanwhile is dropped.
  executor.post([view = QPointer<const QObject>(&view), job = std::move(job)] {
    if (view) job();
  });
}

}  // namespace varnex
