/*
 * Makes the small widgets that settings pages are stacked from, and empties a layout before it is
 * filled again. Colours are read from the theme when a widget is made, so a change of appearance
 * needs new widgets.
 */
#include "VarnexKessa/account/view/SettingsLayout.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

void SettingsLayout::clear(QLayout* layout) {
  // takeAt(0) removes the first item and returns null once none is left. Widgets must sit in
  // `layout` directly; those inside a nested layout are not reached.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    // takeAt() hands the item over to the caller. Deleting it does not delete its widget, which
    // deleteLater() takes care of.
    delete item;
  }
}

QWidget* SettingsLayout::groupHeader(const QString& title) {
  QLabel* header = TextLabel::make(12, QFont::Medium, Theme::current().muted, title);
  header->setContentsMargins(0, 6, 0, 0);
  return header;
}

QWidget* SettingsLayout::row(const QString& title, const QString& detail, QWidget* action) {
  return changingRow(title, detail, action).widget;
}

SettingsLayout::Row SettingsLayout::changingRow(const QString& title, const QString& detail,
                                                QWidget* action) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(20);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(7);
  QLabel* heading = TextLabel::make(13, QFont::Medium, Theme::current().ink, title);
  lines->addWidget(heading);
  QLabel* below = TextLabel::make(12, QFont::Normal, Theme::current().muted, detail);
  below->setWordWrap(true);
  // A caller that later fills an empty detail must also make the label visible.
  below->setVisible(!detail.isEmpty());
  lines->addWidget(below);
  // The texts take all the spare width, which keeps the action at the right edge.
  layout->addLayout(lines, 1);
  layout->addSpacing(8);
  if (action) layout->addWidget(action, 0, Qt::AlignVCenter);
  return {box, heading, below};
}

QLabel* SettingsLayout::note(const QString& content) {
  QLabel* label = TextLabel::make(12, QFont::Normal, Theme::current().muted, content);
  label->setWordWrap(true);
  return label;
}

QWidget* SettingsLayout::divider() {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette colours = line->palette();
  colours.setColor(QPalette::Window, Theme::current().line);
  line->setPalette(colours);
  return line;
}

}  // namespace varnex
