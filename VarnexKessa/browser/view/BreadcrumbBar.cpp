/*
 * Shows the path of the current folder as a row of links between a back and a refresh button.
 * apply() takes a view state, works out the title and parts, and has showParts() rebuild the row
 * only when the parts changed. Clicks go straight to the presenter; the bar itself changes only
 * when apply() is called again.
 */
#include "VarnexKessa/browser/view/BreadcrumbBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "VarnexKessa/browser/BrowserTexts.h"
#include "VarnexKessa/browser/view/BreadcrumbLink.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

BreadcrumbBar::BreadcrumbBar(BrowserViewPresenter& presenter, QWidget* parent)
    : QWidget(parent), presenter_(presenter) {
  setFixedHeight(kHeight);
  const Palette& theme = Theme::current();
  auto* layout = new QHBoxLayout(this);
  // The bottom margin of 1 keeps the children off the line that paintEvent() draws there.
  layout->setContentsMargins(20, 0, 20, 1);
  layout->setSpacing(10);
  back_ = new IconButton(IconRegistry::icon("chevron.left", theme.ink), "Back");
  connect(back_, &QAbstractButton::clicked, this, [&presenter] { presenter.back(); });
  // A long path is cut at the bar's end rather than widening the window.
  partsRow_ = new QWidget;
  partsRow_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  partsLayout_ = new QHBoxLayout(partsRow_);
  partsLayout_->setContentsMargins(0, 0, 0, 0);
  partsLayout_->setSpacing(6);
  refresh_ = new IconButton(IconRegistry::icon("arrow.clockwise", theme.ink), "Refresh");
  connect(refresh_, &QAbstractButton::clicked, this, [&presenter] { presenter.refresh(); });
  layout->addWidget(back_);
  layout->addWidget(partsRow_, 1);
  layout->addWidget(refresh_);
}

void BreadcrumbBar::apply(const BrowserViewState& state) {
  // The root folder has nothing above it in the path, so the button is hidden at "/".
  back_->setVisible(state.directory != "/");
  title_ = QString::fromStdString(BrowserTexts::breadcrumbTitle(state));
  partsRow_->setAccessibleName(title_);
  std::vector<BreadcrumbPart> parts = BrowserTexts::breadcrumbParts(state);
  // Compared before parts_ is overwritten; an unchanged path keeps its link widgets.
  if (parts != parts_) showParts(parts);
  parts_ = std::move(parts);
}

void BreadcrumbBar::showParts(const std::vector<BreadcrumbPart>& parts) {
  // The clicked link may be among the old parts, its click still in progress: they go later.
  while (QLayoutItem* item = partsLayout_->takeAt(0)) {
    // The stretch at the row's end is an item without a widget, so only the item is deleted.
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  // These pointers lead to widgets now due for deletion, and link() must not find them.
  links_.clear();
  const Palette& theme = Theme::current();
  const QFont font = Theme::font(13);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) partsLayout_->addWidget(TextLabel::make(13, QFont::Normal, theme.muted, "/"));
    const QString text = QString::fromStdString(parts[i].text);
    // A part without a target cannot be opened and becomes a muted label, which link() does not
    // find.
    if (!parts[i].target) {
      partsLayout_->addWidget(TextLabel::make(13, QFont::Normal, theme.muted, text));
      continue;
    }
    auto* link = new BreadcrumbLink(text);
    link->setFont(font);
    connect(link, &QAbstractButton::clicked, this,
            [this, target = *parts[i].target] { presenter_.openFolder(target); });
    partsLayout_->addWidget(link);
    links_.push_back(link);
  }
  partsLayout_->addStretch(1);
}

QString BreadcrumbBar::title() const { return title_; }
// isHidden() reflects the button's own setting, so the answer holds even while the window is not
// yet on screen, when isVisible() would be false.
bool BreadcrumbBar::showsBack() const { return !back_->isHidden(); }

BreadcrumbLink* BreadcrumbBar::link(const QString& text) const {
  // With equal texts in the path, the link nearest the start of the row wins.
  for (BreadcrumbLink* link : links_)
    if (link->text() == text) return link;
  return nullptr;
}

void BreadcrumbBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::current().panel);
  painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::current().line);
}

}  // namespace varnex
