/*
 * Replaces the geometry, hit testing and painting of scroll bars and the painting of non-editable
 * combo boxes, and passes other controls to the wrapped style. handleIn() is the one source of the
 * handle's place: subControlRect() cuts the track around it, hitTestComplexControl() tests those
 * same rectangles, and drawComplexControl() paints it. What is seen and what can be grabbed
 * therefore move together, and a change to the handle belongs in handleIn().
 */
#include "VarnexKessa/shell/AppStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>
#include <algorithm>

#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {
namespace {

// The handle's rectangle in a bar's track, from the slider's range, page and position.
QRect handleIn(const QStyleOptionSlider& slider) {
  // The handle takes the page's share of range plus page, and its start is scaled over the track
  // left free. With range 0 to 300, page 100 and a 200 px track it is 200 * 100 / 400 = 50 long;
  // at position 150 it starts at 150 / 300 of the free 150 px, which is 75. An empty range leaves
  // it as long as the track.
  const bool vertical = slider.orientation == Qt::Vertical;
  const QRect track = slider.rect;
  const int length = vertical ? track.height() : track.width();
  // 64 bits, since the difference of two ints, and the length times the page below, can overflow
  // an int.
  const qint64 range = qint64(slider.maximum) - slider.minimum;
  int handle = length;
  if (range > 0) {
    const qint64 whole = range + std::max(slider.pageStep, 1);
    handle = static_cast<int>(qint64(length) * std::max(slider.pageStep, 1) / whole);
  }
  // The lower bound shrinks with the track, as std::clamp needs it no greater than the upper one:
  // a 20 px track gets a 20 px handle, not 28.
  handle = std::clamp(handle, std::min(AppStyle::kLeastHandle, length), length);
  const int start = QStyle::sliderPositionFromValue(
      slider.minimum, slider.maximum, slider.sliderPosition, length - handle, slider.upsideDown);
  return vertical ? QRect(track.left(), track.top() + start, track.width(), handle)
                  : QRect(track.left() + start, track.top(), handle, track.height());
}

}  // namespace

AppStyle::AppStyle(QStyle* base) : QProxyStyle(base) {}

void AppStyle::install() {
  // Skips a repeated call, which would otherwise replace an AppStyle already in use. The base
  // below is made afresh by name because setStyle() deletes the application's previous style.
  if (dynamic_cast<AppStyle*>(QApplication::style())) return;
  // The application keeps the style it is given; the wrapped one goes with it.
  QApplication::setStyle(new AppStyle(QStyleFactory::create(QApplication::style()->name())));
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                          const QWidget* widget) const {
  switch (metric) {
    case PM_ScrollBarExtent:
      return kExtent;
    case PM_ScrollBarSliderMin:
      return kLeastHandle;
    case PM_ScrollView_ScrollBarSpacing:
    case PM_ScrollView_ScrollBarOverlap:
      return 0;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                               SubControl part, const QWidget* widget) const {
  const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !slider)
    return QProxyStyle::subControlRect(control, option, part, widget);
  const bool vertical = slider->orientation == Qt::Vertical;
  const QRect track = slider->rect;
  const QRect handle = handleIn(*slider);
  switch (part) {
    case SC_ScrollBarGroove:
      return track;
    case SC_ScrollBarSlider:
      return handle;
    case SC_ScrollBarSubPage:
      // QRect's corner points are inclusive, hence the 1 px steps off the handle here and below.
      // With the handle at the very start this rectangle has no height and contains no point.
      return vertical ? QRect(track.topLeft(), QPoint(track.right(), handle.top() - 1))
                      : QRect(track.topLeft(), QPoint(handle.left() - 1, track.bottom()));
    case SC_ScrollBarAddPage:
      return vertical ? QRect(QPoint(track.left(), handle.bottom() + 1), track.bottomRight())
                      : QRect(QPoint(handle.right() + 1, track.top()), track.bottomRight());
    default:
      // No arrow buttons, no first or last buttons.
      return {};
  }
}

QStyle::SubControl AppStyle::hitTestComplexControl(ComplexControl control,
                                                   const QStyleOptionComplex* option,
                                                   const QPoint& point,
                                                   const QWidget* widget) const {
  if (control != CC_ScrollBar)
    return QProxyStyle::hitTestComplexControl(control, option, point, widget);
  // The three parts meet without overlapping and fill the track, so their order does not matter
  // and only a point outside the track falls through.
  for (SubControl part : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
    if (subControlRect(control, option, part, widget).contains(point)) return part;
  return SC_None;
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                  QPainter* painter, const QWidget* widget) const {
  const auto* choice = qstyleoption_cast<const QStyleOptionComboBox*>(option);
  if (control == CC_ComboBox && choice && !choice->editable) {
    drawChoice(*choice, painter, widget);
    return;
  }
  const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !slider) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  const Palette& colours = Theme::current();
  painter->save();
  painter->fillRect(slider->rect, colours.panel);
  if (slider->maximum > slider->minimum) {
    // The state flags speak for the whole bar, so the active part must be the handle too before
    // its ink strengthens. Held wins when both are true.
    const bool held =
        (slider->state & State_Sunken) && (slider->activeSubControls & SC_ScrollBarSlider);
    const bool hovered =
        (slider->state & State_MouseOver) && (slider->activeSubControls & SC_ScrollBarSlider);
    QColor ink = colours.muted;
    ink.setAlphaF(held ? 0.9 : hovered ? 0.7 : 0.45);
    // The inset is for painting only: in a 10 px bar the handle shows 6 px wide with a radius of
    // 3, but can be grabbed across all 10.
    const QRectF handle = QRectF(handleIn(*slider)).adjusted(kInset, kInset, -kInset, -kInset);
    const double radius = std::min(handle.width(), handle.height()) / 2;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(ink);
    painter->drawRoundedRect(handle, radius, radius);
  }
  painter->restore();
}

void AppStyle::drawChoice(const QStyleOptionComboBox& choice, QPainter* painter,
                          const QWidget* widget) const {
  const Palette& colours = Theme::current();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (!(choice.state & State_Enabled)) painter->setOpacity(Theme::kDisabledOpacity);
  painter->setPen(QPen(colours.line, 1));
  painter->setBrush(colours.input);
  // Half a pixel in, the 1 px outline falls on whole pixels inside the rectangle.
  painter->drawRoundedRect(QRectF(choice.rect).adjusted(0.5, 0.5, -0.5, -0.5), kChoiceRadius,
                           kChoiceRadius);
  constexpr int kChevron = 12;
  const QRect arrow = subControlRect(CC_ComboBox, &choice, SC_ComboBoxArrow, widget);
  const QPixmap chevron = SymbolIcon::pixmap("chevron.down", colours.muted, kChevron,
                                             painter->device()->devicePixelRatioF());
  // QRect::center() rounds down for even sizes, which the added pixel makes up for: in a 20 px
  // square it is 9, and 9 - 6 + 1 = 4 leaves 4 px on both sides of the 12 px chevron.
  painter->drawPixmap(QRect(arrow.center() - QPoint(kChevron / 2, kChevron / 2) + QPoint(1, 1),
                            QSize(kChevron, kChevron)),
                      chevron);
  painter->restore();
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returned) const {
  // A click in the track moves the handle there, as the thin bar gives little room to page in.
  if (hint == SH_ScrollBar_LeftClickAbsolutePosition) return true;
  return QProxyStyle::styleHint(hint, option, widget, returned);
}

}  // namespace varnex
