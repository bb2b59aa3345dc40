// Small pieces the shell's views build themselves from: a label in a font and colour, a view's
// filled background, a symbol beside its text, retiring widgets made again at a change, and
// work a view leaves for later. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <functional>
#include <string_view>
#include <vector>

#include "VarnexKessa/app/MainExecutor.h"

namespace varnex {

struct ViewParts {
  // A label of `text` in `font` and `colour`.
  static QLabel* label(const QString& text, const QFont& font, const QColor& colour);
  // `view` fills its background with `fill` and writes in the ink colour.
  static void fill(QWidget& view, const QColor& fill);
  // The icon of `symbol` (16 px, ink) beside `text` in `font`, left-aligned in a row whose layout
  // callers may add to; the text's label is the row's child named "text".
  static QWidget* symbolLine(std::string_view symbol, const QString& text, const QFont& font);
  // Takes the widgets of `shown` out of `layout`, hides them and deletes them once the event in
  // progress has ended (a change may come from a click on one of them); `shown` is emptied.
  static void retire(QLayout& layout, std::vector<QWidget*>& shown);
  // Runs `job` as a job of `executor`, after the jobs posted before it, unless `view` has gone by
  // then: for work that must wait until the event in progress has ended.
  static void later(MainExecutor& executor, const QObject& view, std::function<void()> job);
};

}  // namespace varnex
