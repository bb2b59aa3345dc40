// The card the launcher's panels are made of: the panel colour in a rounded rectangle of `radius`,
// outlined with the line colour at `lineOpacity`. Main thread only.
#pragma once

#include <QWidget>

namespace varnex {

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
