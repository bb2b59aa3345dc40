// What the account sheets share: their panel (a fixed width on the theme's panel colour, a
// vertical stack inside a margin of 28 points) and their labels (wrapped text in a font and a
// colour of the theme). Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <string_view>

#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

inline QLabel* sheetText(const QString& content, const QFont& font, const QColor& colour) {
  auto* label = new QLabel(content);
  label->setFont(font);
  label->setWordWrap(true);
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, colour);
  label->setPalette(colours);
  return label;
}

// Makes `sheet` a panel `width` points wide; returns its stack, `spacing` points between items.
inline QVBoxLayout* sheetPanel(QWidget& sheet, int width, int spacing) {
  sheet.setFixedWidth(width);
  ViewParts::fill(sheet, Theme::current().panel);
  auto* layout = new QVBoxLayout(&sheet);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(spacing);
  return layout;
}

inline QString sheetString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace varnex
