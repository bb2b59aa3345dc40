// A borderless button for secondary actions in bars and lists: the text (or icon) in the
// widget's own font and the ink colour, 6 px padding either side, at least 44 × 32 px, all of it
// clickable; 0.45 opaque when disabled, 0.6 while pressed. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <optional>

namespace varnex {

class QuietButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit QuietButton(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Draws the text in `colour` instead of the ink colour (a muted secondary action).
  void setTextColour(QColor colour) { textColour_ = colour; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> textColour_;
};

}  // namespace varnex
