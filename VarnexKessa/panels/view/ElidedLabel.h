// A one-line label that shows as much of its text as fits, its middle replaced by an ellipsis
// when it does not (so a long file name keeps its start and its extension), or, for a sentence
// (Ending::words), its end after the last whole word that fits. text() is the whole text;
// shownText() what is drawn. Main thread only.
#pragma once

#include <QLabel>
#include <QString>

namespace varnex {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  enum class Ending { middle, words };

  explicit ElidedLabel(QWidget* parent = nullptr, Ending ending = Ending::middle);

  // `text` shortened to `width` in `metrics` after its last whole word that fits, with an
  // ellipsis; the text itself when it fits; the ellipsis alone when no word fits.
  static QString wordsThatFit(const QString& text, const QFontMetrics& metrics, int width);

  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QString shownText() const { return QLabel::text(); }
  // Wants no width of its own: it takes what the layout gives it.
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  const Ending ending_;
  QString full_;
};

}  // namespace varnex
