// Small pieces the launcher's views share: a label in a theme font and colour, and a rounded card
// on the panel colour inside a 1-point line. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace varnex {

// A label of `text` in `font` and `colour`, wrapping its words when `wraps`.
QLabel* themedLabel(const QString& text, const QFont& font, const QColor& colour,
                    bool wraps = false);

// The panel colour in a rounded rectangle of `radius`, outlined with the line colour at
// `lineOpacity`.
class RoundedCard : public QWidget {
 public:
  explicit RoundedCard(double radius, double lineOpacity = 1.0, QWidget* parent = nullptr)
      : QWidget(parent), radius_(radius), lineOpacity_(lineOpacity) {}

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const double radius_;
  const double lineOpacity_;
};

}  // namespace varnex
