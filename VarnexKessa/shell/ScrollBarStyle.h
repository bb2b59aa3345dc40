// The app's scroll bars, in place of the platform style's: a thin track in the panel colour and a
// rounded handle in the muted colour (stronger under the pointer or while dragged), with no
// arrow buttons; every other control is drawn by the style it wraps. Colours are read from the
// theme at each paint, so a change of appearance needs nothing more than the repaint it brings.
// install() once the QApplication exists, on the main thread; it wraps the application's style.
#pragma once

#include <QProxyStyle>

namespace varnex {

class ScrollBarStyle : public QProxyStyle {
 public:
  static constexpr int kExtent = 10;       // the bar's width (vertical) or height
  static constexpr int kInset = 2;         // around the handle, inside the bar
  static constexpr int kLeastHandle = 28;  // the handle's least length

  // Wraps `base` (none: the application's style of the moment), which it then owns.
  explicit ScrollBarStyle(QStyle* base = nullptr);

  // Makes the application draw its scroll bars so.
  static void install();

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget = nullptr) const override;
  SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                   const QPoint& point,
                                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returned = nullptr) const override;
};

}  // namespace varnex
