/*
 * Shows the texts as a row of checkable buttons and keeps a press apart from the choice. A click
 * merely emits `pressed` with the index; the owner decides and calls select(), which sets the
 * checked state of all buttons and which the constructor also uses for the first selection.
 */
#include "VarnexKessa/account/view/SegmentedChoice.h"

#include <QHBoxLayout>
#include <QPainter>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {
namespace {

// One text on a capsule filled with the input colour while it is checked.
class SegmentButton : public QAbstractButton {
 public:
  SegmentButton(const QString& text, const QString& accessibleSuffix) {
    setText(text);
    setFont(Theme::font(12));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text + accessibleSuffix);
    setCheckable(true);
    // The choice is the caller's: a press does not check the button by itself.
    setAutoExclusive(false);
  }
  // Adds 11 px at each side and 7 px above and below: a text 40 px wide in a font 16 px high gives
  // 62 by 30.
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 22, metrics.height() + 14};
  }

 protected:
  // QAbstractButton calls this on a click to toggle a checkable button; the empty body leaves the
  // state to select().
  void nextCheckState() override {}
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(Theme::current().input);
      painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    painter.setPen(Theme::current().ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

SegmentedChoice::SegmentedChoice(const QStringList& texts, std::optional<int> selected,
                                 const QString& accessibleSuffix, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(2);
  for (int i = 0; i < texts.size(); ++i) {
    auto* button = new SegmentButton(texts[i], accessibleSuffix);
    connect(button, &QAbstractButton::clicked, this, [this, i] { emit pressed(i); });
    buttons_.push_back(button);
    row->addWidget(button);
  }
  select(selected);
}

void SegmentedChoice::select(std::optional<int> index) {
  selected_ = index;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    // An empty optional equals no index, so every button is unchecked. An index past the end does
    // the same, though selected() still returns it.
    buttons_[i]->setChecked(index == static_cast<int>(i));
    buttons_[i]->update();
  }
}

void SegmentedChoice::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Theme::current().line, 1));
  // Half a pixel inwards puts the 1 px line on whole pixels: at a width of 100 it is centred on
  // 0.5 and 99.5 and is not cut off.
  const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.drawRoundedRect(edge, edge.height() / 2, edge.height() / 2);
}

}  // namespace varnex
