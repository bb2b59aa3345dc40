/*
 * Makes the building blocks of the settings pages: headers, rows, notes and dividers. Each is
 * returned without a parent, so the caller must place it in a layout or otherwise own it. Colours
 * are copied from the current theme at creation, so a theme change needs new widgets.
 */
#include "VarnexKessa/account/views/SettingsLayout.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

QLabel* SettingsLayout::text(const QString& content, const QFont& font, const QColor& colour) {
  auto* label = new QLabel(content);
  label->setFont(font);
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, colour);
  label->setPalette(colours);
  return label;
}

QWidget* SettingsLayout::groupHeader(const QString& title) {
  QLabel* header = text(title, Theme::font(12, QFont::Medium), Theme::current().muted);
  header->setContentsMargins(0, 6, 0, 0);
  return header;
}

QWidget* SettingsLayout::row(const QString& title, const QString& detail, QWidget* action) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(20);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(7);
  lines->addWidget(text(title, Theme::font(13, QFont::Medium), Theme::current().ink));
  // An empty detail gets no label at all, so a row's last label is then its title.
  if (!detail.isEmpty()) {
    QLabel* below = text(detail, Theme::font(12), Theme::current().muted);
    below->setWordWrap(true);
    lines->addWidget(below);
  }
  // The stretch gives the text all spare width and pushes the action to the right edge.
  layout->addLayout(lines, 1);
  layout->addSpacing(8);
  if (action) layout->addWidget(action, 0, Qt::AlignVCenter);
  return box;
}

QLabel* SettingsLayout::note(const QString& content) {
  QLabel* label = text(content, Theme::font(12), Theme::current().muted);
  label->setWordWrap(true);
  return label;
}

QWidget* SettingsLayout::divider() {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  // A plain QWidget paints no background by itself; without this the line's colour would not show.
  line->setAutoFillBackground(true);
  QPalette colours = line->palette();
  colours.setColor(QPalette::Window, Theme::current().line);
  line->setPalette(colours);
  return line;
}

}  // namespace varnex
