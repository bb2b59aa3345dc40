/*
 * Builds the Qt pieces the panel views are put together from, with fonts and colours read from
 * Theme at the moment of the call. The functions are static and keep nothing between calls; the
 * caller places what they return in a layout, which gives it its parent. scrollColumn ends its
 * column in a stretch and replace looks for one, so the same swap of rows serves a scrolling list
 * and a plain stack alike.
 */
#include "VarnexKessa/panels/view/PanelParts.h"

#include <QFrame>
#include <QResizeEvent>
#include <QScrollBar>

#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

namespace {

// A one-line label that shortens its text in the middle, so that its start and end stay seen.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QString full) : full_(std::move(full)) {
    setToolTip(full_);
    setMinimumWidth(40);
    // Ignored keeps the text's length out of the layout: the label takes the width it is given,
    // down to the minimum above, and a long path neither widens its row nor changes the width when
    // the shortened text is set.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(full_);
  }

 protected:
  // Cuts from full_ at each resize, not from the text on show, so a label that grows wider gets
  // its missing middle back.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, event->size().width()));
  }

 private:
  const QString full_;
};

void colour(QLabel& label, const QColor& ink) {
  QPalette colours = label.palette();
  colours.setColor(QPalette::WindowText, ink);
  label.setPalette(colours);
}

}  // namespace

QVBoxLayout* PanelParts::frame(QWidget& sheet, int width, int height, int margin, int spacing) {
  if (height > 0) {
    sheet.setFixedSize(width, height);
  } else {
    sheet.setFixedWidth(width);
  }
  ViewParts::fill(sheet, Theme::current().panel);
  sheet.setFont(Theme::font(13));
  auto* layout = new QVBoxLayout(&sheet);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(spacing);
  return layout;
}

QLabel* PanelParts::text(const QString& content, double points, const QColor& ink,
                         QFont::Weight weight) {
  return TextLabel::make(points, weight, ink, content);
}

QLabel* PanelParts::wrapped(const QString& content, double points, const QColor& ink) {
  QLabel* label = text(content, points, ink);
  label->setWordWrap(true);
  return label;
}

QLabel* PanelParts::elided(const QString& content, double points, const QColor& ink) {
  auto* label = new ElidedLabel(content);
  label->setTextFormat(Qt::PlainText);
  label->setFont(Theme::font(points));
  colour(*label, ink);
  return label;
}

QScrollArea* PanelParts::scrollColumn(int spacing, QVBoxLayout*& column) {
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll bar in the theme's colours, in either appearance.
  const Palette& colours = Theme::current();
  QPalette bar = area->verticalScrollBar()->palette();
  for (const auto role : {QPalette::Base, QPalette::Button, QPalette::Window}) {
    bar.setColor(role, colours.input);
  }
  for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
    bar.setColor(role, colours.ink);
  }
  area->verticalScrollBar()->setPalette(bar);
  auto* content = new QWidget;
  ViewParts::fill(*content, colours.panel);
  column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 12, 0);
  column->setSpacing(spacing);
  column->addStretch();
  // Set once the layout is in place; the area owns the content from here on and deletes it with
  // itself.
  area->setWidget(content);
  return area;
}

void PanelParts::replace(QVBoxLayout& column, std::vector<QWidget*>& shown,
                         std::vector<QWidget*> made) {
  ViewParts::retire(column, shown);
  const int count = column.count();
  // Only a spacer item answers spacerItem(); a widget or a nested layout at the end gives null,
  // and the new items are then appended.
  const bool stretch = count > 0 && column.itemAt(count - 1)->spacerItem() != nullptr;
  for (QWidget* item : made) {
    // The count is read anew for each item, which keeps the order of `made`: in a column holding
    // just the stretch, the first goes to index 0 and the second, the count now being 2, to index
    // 1.
    column.insertWidget(stretch ? column.count() - 1 : column.count(), item);
    item->show();
  }
  shown = std::move(made);
}

QWidget* PanelParts::divider() {
  // A filled strip: a QFrame line would draw the style's shadow, not the theme's colour.
  auto* line = new QWidget;
  line->setFixedHeight(1);
  ViewParts::fill(*line, Theme::current().line);
  return line;
}

IconButton* PanelParts::symbolButton(std::string_view symbol, const QString& tip,
                                     const QString& name) {
  auto* button = new IconButton(SymbolIcon::of(symbol, Theme::current().ink), tip);
  button->setAccessibleName(name);
  return button;
}

}  // namespace varnex
