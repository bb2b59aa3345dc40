// The header of a collapsible activity panel: one flat button, all of it clickable, holding a
// row of the state symbol, the title (and, when asked for, a muted detail of at most two lines
// under it), a stretch and a chevron that points down while the panel is expanded and up while it
// is collapsed. It draws no chrome of its own. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <string>

#include "VarnexKessa/panels/view/ElidedLabel.h"

namespace varnex {

class PanelHeader : public QAbstractButton {
  Q_OBJECT

 public:
  // `iconPixels`: the symbol's size; `withDetail`: a detail line under the title.
  PanelHeader(int iconPixels, bool withDetail, QWidget* parent = nullptr);

  // The symbol by name, in the theme's ink colour or in `danger`'s.
  void setSymbol(const std::string& symbol, bool danger = false);
  void setTitle(const QString& title);
  // The detail wrapped within a header `width` wide (margins included), on at most two lines,
  // never between a figure and its unit; the header then asks for the height of the lines it
  // shows.
  void setDetail(const QString& detail, int width);
  void setExpanded(bool expanded);

  const std::string& symbol() const { return symbol_; }
  bool expanded() const { return expanded_; }
  ElidedLabel& titleLabel() const { return *title_; }
  QLabel& detailLabel() const { return *detail_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const int iconPixels_;
  QLabel* icon_;
  ElidedLabel* title_;
  QLabel* detail_;
  QLabel* chevron_;
  std::string symbol_;
  bool expanded_ = false;
};

}  // namespace varnex
