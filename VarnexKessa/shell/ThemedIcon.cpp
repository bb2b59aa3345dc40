/*
 * Makes icons that choose their colour at the moment they are drawn. The engine behind make()
 * keeps the caller's draw function, the colour and the appearance it was made in, and maps the
 * colour to the current palette at each drawing. A QLabel holds a finished pixmap instead, so
 * show() attaches an object that renders the icon into the label again on Theme::changeEvent().
 */
#include "VarnexKessa/shell/ThemedIcon.h"

#include <QEvent>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {
namespace {

class ThemedIconEngine final : public QIconEngine {
 public:
  ThemedIconEngine(ThemedIcon::Draw draw, const QColor& colour, Appearance madeIn)
      : draw_(std::move(draw)), colour_(colour), madeIn_(madeIn) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap drawn = drawn_(std::min(rect.width(), rect.height()), ratio);
    if (!drawn.isNull()) painter->drawPixmap(rect, drawn);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    return drawn_(std::min(size.width(), size.height()), 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
    return drawn_(std::min(size.width(), size.height()), scale);
  }
  // The copy keeps madeIn_ as well, since colour_ can only be matched against the palette it came
  // from.
  QIconEngine* clone() const override { return new ThemedIconEngine(draw_, colour_, madeIn_); }
  // Decided by a trial drawing at 16 px.
  bool isNull() override { return drawn_(16, 1.0).isNull(); }

 private:
  // colour_ itself is never overwritten, so switching from light to dark and back gives the first
  // colour again.
  QPixmap drawn_(int pixels, double ratio) const {
    if (pixels <= 0) return {};
    return draw_(Theme::follow(colour_, madeIn_, Theme::appearance()), pixels, ratio);
  }

  const ThemedIcon::Draw draw_;
  const QColor colour_;
  const Appearance madeIn_;
};

// Sets a label's pixmap from its icon, and again at each change of appearance.
class IconShown final : public QObject {
 public:
  // As a child of the label, this object is deleted along with it.
  IconShown(QLabel& label, QIcon icon, int pixels)
      : QObject(&label), icon_(std::move(icon)), pixels_(pixels) {
    label.installEventFilter(this);
    show(label);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == Theme::changeEvent()) show(static_cast<QLabel&>(*watched));
    // Not consumed: the label still receives the event itself.
    return false;
  }

 private:
  void show(QLabel& label) const {
    label.setPixmap(icon_.pixmap(QSize(pixels_, pixels_), label.devicePixelRatioF()));
  }

  const QIcon icon_;
  const int pixels_;
};

}  // namespace

QIcon ThemedIcon::make(Draw draw, const QColor& colour) {
  return QIcon(new ThemedIconEngine(std::move(draw), colour, Theme::appearance()));
}

void ThemedIcon::show(QLabel& label, const QIcon& icon, int pixels) {
  // One at a time: a label shown a new icon forgets the one before.
  for (IconShown* before : label.findChildren<IconShown*>(Qt::FindDirectChildrenOnly))
    delete before;
  new IconShown(label, icon, pixels);
}

}  // namespace varnex
