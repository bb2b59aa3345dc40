// The app's look for the stock controls its views use, in place of the platform style's: scroll
// bars are a thin track in the panel colour with a rounded handle in the muted colour (stronger
// under the pointer or while dragged) and no arrow buttons; a pop-up choice (a combo box that
// takes no typing) is a rounded box in the field colour edged in the line colour, with a
// chevron. Every other control is drawn by the style it wraps. Colours are read from the theme
// at each paint, so a change of appearance needs nothing more than the repaint it brings.
// install() once the QApplication exists, on the main thread; it wraps the application's style.
#pragma once

#include <QProxyStyle>
#include <QStyleOption>

namespace varnex {

class AppStyle : public QProxyStyle {
 public:
  static constexpr int kExtent = 10;       // the bar's width (vertical) or height
  static constexpr int kInset = 2;         // around the handle, inside the bar
  static constexpr int kLeastHandle = 28;  // the handle's least length
  static constexpr int kChoiceRadius = 6;  // a pop-up choice's corners

  // Wraps `base` (none: the application's style of the moment), which it then owns.
  explicit AppStyle(QStyle* base = nullptr);

  // Makes the application draw its controls so.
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

 private:
  void drawChoice(const QStyleOptionComboBox& choice, QPainter* painter,
                  const QWidget* widget) const;
};

}  // namespace varnex
