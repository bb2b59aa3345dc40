// What the app's text buttons share: a label in a given font with fixed padding either side and
// a fixed height, a primary or plain look chosen by the caller, a pointing-hand cursor. The
// styles (FlatButton, PillButton) draw it. Main thread only.
#pragma once

#include <QAbstractButton>

namespace varnex {

class TextButton : public QAbstractButton {
  Q_OBJECT

 public:
  bool primary() const { return primary_; }
  // The label's width plus the padding either side, by the fixed height.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  TextButton(const QString& text, bool primary, const QFont& font, int padding, int height,
             QWidget* parent);

 private:
  const bool primary_;
  const int padding_;
  const int height_;
};

}  // namespace varnex
