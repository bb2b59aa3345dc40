// The labels the account sheets are made of: wrapped text in a font and a colour of the theme.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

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

inline QString sheetString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace varnex
