// A one-line label that shows as much of its text as fits, its middle replaced by an ellipsis
// when it does not (so a long file name keeps its start and its extension). text() is the whole
// text; shownText() what is drawn. Main thread only.
#pragma once

#include <QLabel>
#include <QString>

namespace varnex {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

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

  QString full_;
};

}  // namespace varnex
