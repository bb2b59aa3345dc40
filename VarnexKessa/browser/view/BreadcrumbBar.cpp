#include "VarnexKessa/browser/view/BreadcrumbBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "VarnexKessa/browser/BrowserTexts.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

BreadcrumbBar::BreadcrumbBar(BrowserViewPresenter& presenter, QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  const Palette& theme = Theme::current();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(20, 0, 20, 1);
  layout->setSpacing(10);
  back_ = new IconButton(IconRegistry::icon("chevron.left", theme.ink), "Back");
  connect(back_, &QAbstractButton::clicked, this, [&presenter] { presenter.back(); });
  title_ = TextLabel::make(13, QFont::Normal, theme.muted);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  refresh_ = new IconButton(IconRegistry::icon("arrow.clockwise", theme.ink), "Refresh");
  connect(refresh_, &QAbstractButton::clicked, this, [&presenter] { presenter.refresh(); });
  layout->addWidget(back_);
  layout->addWidget(title_, 1);
  layout->addWidget(refresh_);
}

void BreadcrumbBar::apply(const BrowserViewState& state) {
  back_->setVisible(state.directory != "/");
  title_->setText(QString::fromStdString(BrowserTexts::breadcrumbTitle(state)));
}

QString BreadcrumbBar::title() const { return title_->text(); }
bool BreadcrumbBar::showsBack() const { return !back_->isHidden(); }

void BreadcrumbBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::current().panel);
  painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::current().line);
}

}  // namespace varnex
