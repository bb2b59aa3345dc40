/*
 * Draws the browser's banner cards and keeps them in step with the model. BrowserBanners
 * subscribes to the model values that banners depend on; a change of one leads to refresh(), which
 * asks the presenter for the current banners and rebuilds a place only when its banners differ
 * from those last shown. Each BannerView is laid out once from its Banner and never updated, so a
 * changed banner means a new card. A click travels back through the card's act_ to the presenter,
 * named by the banner's kind.
 */
#include "VarnexKessa/browser/view/BannerView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VarnexKessa/app/DateText.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/model/ModelCatalog.h"
#include "VarnexKessa/model/ModelSession.h"
#include "VarnexKessa/shell/BusySpinner.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ThemedIcon.h"

namespace varnex {

namespace {

// The label has no parent yet; the layout it is added to gives it one.
QLabel* symbolLabel(const std::string& symbol, int pixels) {
  auto* label = new QLabel;
  ThemedIcon::show(*label, IconRegistry::icon(symbol, Theme::current().ink, pixels), pixels);
  label->setFixedSize(pixels, pixels);
  return label;
}

// Empties a place; what it held goes later, as the change may come from one of its buttons.
void clear(QWidget& place) {
  // The place must already have a layout. Deleting an item does not delete its widget, which stays
  // a child of the place until the event loop runs, so it is hidden at once to keep it from
  // showing beside the new cards.
  while (QLayoutItem* item = place.layout()->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

}  // namespace

QColor BannerView::actionFill(bool dark) {
  QColor orange(dark ? "#FF9F0A" : "#FF9500");
  orange.setAlphaF(0.08F);
  return orange;
}

BannerView::BannerView(Banner banner, std::function<void()> act, QWidget* parent)
    : QWidget(parent), banner_(std::move(banner)), act_(std::move(act)) {
  const Palette& colours = Theme::current();
  const bool whole = banner_.kind == Banner::Kind::savedChanges;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(banner_.padding, banner_.padding, banner_.padding, banner_.padding);
  // The gap is 10 for a mount banner, 6 for saved changes and 12 for the other kinds.
  row->setSpacing(banner_.kind == Banner::Kind::mount ? 10 : whole ? 6 : 12);
  const int textPoints = banner_.kind == Banner::Kind::savedChanges ? 13 : 12;
  // The spinner takes the symbol's place: a banner with both shows only the spinner.
  if (banner_.spinner) {
    row->addWidget(new BusySpinner, 0, Qt::AlignVCenter);
    spinnerShown_ = true;
  } else if (!banner_.symbol.empty()) {
    row->addWidget(symbolLabel(banner_.symbol, 16), 0, Qt::AlignVCenter);
  }
  // With a detail the title is 12 points in medium weight above it; without one the title stands
  // alone in normal weight, at 13 points for saved changes and 12 otherwise.
  if (!banner_.detail.empty()) {
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = TextLabel::make(12, QFont::Medium, colours.ink, QString::fromStdString(banner_.title));
    detail_ =
        TextLabel::make(11, QFont::Normal, colours.muted, QString::fromStdString(banner_.detail));
    // A long detail (the status panel's place, another account's changes, what works offline)
    // wraps.
    detail_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
  } else {
    title_ = TextLabel::make(textPoints, QFont::Normal, colours.ink,
                             QString::fromStdString(banner_.title));
    // Only the offline title wraps and takes the free width itself; for the other kinds the
    // stretch added below pushes what follows to the right edge.
    title_->setWordWrap(banner_.kind == Banner::Kind::offline);
    row->addWidget(title_, banner_.kind == Banner::Kind::offline ? 1 : 0);
  }
  if (banner_.kind != Banner::Kind::offline) row->addStretch();
  // A saved-changes banner must have its button text set. It becomes a plain label here and
  // button_ stays null, since mouseReleaseEvent() handles the click for the whole card.
  if (whole) {
    row->addWidget(
        TextLabel::make(13, QFont::Normal, colours.ink, QString::fromStdString(*banner_.button)));
    row->addWidget(symbolLabel("chevron.right", 12), 0, Qt::AlignVCenter);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QString::fromStdString(banner_.title));
  } else if (banner_.button) {
    auto* button = new FlatButton(QString::fromStdString(*banner_.button), false);
    connect(button, &QAbstractButton::clicked, this, [this] {
      if (act_) act_();
    });
    button_ = button;
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
}

QColor BannerView::fill() const {
  // Read from the theme at each paint, whereas the text and symbol colours were fixed when the
  // card was built.
  return banner_.needsAction ? actionFill(Theme::appearance() == Appearance::dark)
                             : Theme::current().input;
}

void BannerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), banner_.radius, banner_.radius);
  painter.fillPath(card, fill());
}

void BannerView::mouseReleaseEvent(QMouseEvent* event) {
  // The saved-changes card is one button, gaps included.
  if (banner_.kind == Banner::Kind::savedChanges && rect().contains(event->position().toPoint()) &&
      act_) {
    act_();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

BrowserBanners::BrowserBanners(KessaModel& model, QWidget& top, QWidget& savedChanges)
    : QObject(&top),
      model_(model),
      banners_(model, [](double seconds) { return DateText::timeOfDay(seconds); }),
      top_(top),
      savedChanges_(savedChanges) {
  // The changed value is ignored: refresh() asks the presenter for everything anew, so one handler
  // fits subscriptions of different types.
  const auto redraw = [this](const auto&) { refresh(); };
  // The connection as shown, derived by the model.
  subscriptions_.push_back(model_.session.connection.subscribe(redraw));
  // The drive on show with its mount, derived by the model.
  subscriptions_.push_back(model_.catalog.selected.subscribe(redraw));
  subscriptions_.push_back(model_.catalog.mountAvailable.subscribe(redraw));
  // The drives' saved changes, and what they amount to, derived by the model.
  subscriptions_.push_back(model_.saved.savedChanges.subscribe(redraw));
  subscriptions_.push_back(model_.saved.summary.subscribe(redraw));
  subscriptions_.push_back(model_.network.fileSyncItems.subscribe(redraw));
  // Whether the window says where the status panel is, derived by the model.
  subscriptions_.push_back(model_.surfaces.statusPanelNoticeDue.subscribe(redraw));
  refresh();
}

void BrowserBanners::refresh() {
  const auto make = [this](const Banner& banner) {
    // The kind is copied into the handler because the banner belongs to a list local to refresh(),
    // while the card lives on.
    return new BannerView(banner, [this, kind = banner.kind] { banners_.act(kind); });
  };
  std::vector<Banner> top = banners_.top();
  // shownTop_ is empty until the first refresh, so that one runs even with no banners and hides
  // the empty place.
  if (!shownTop_ || *shownTop_ != top) {
    clear(top_);
    for (const Banner& banner : top) top_.layout()->addWidget(make(banner));
    top_.layout()->setSpacing(10);
    top_.setVisible(top_.layout()->count() > 0);
    shownTop_ = std::move(top);
  }
  std::optional<Banner> saved = banners_.savedChanges();
  // The outer optional tells whether anything was drawn yet, the inner one whether a banner is on
  // show; "drawn, with no banner" therefore differs from "not drawn yet".
  if (!shownSaved_ || *shownSaved_ != saved) {
    clear(savedChanges_);
    if (saved) savedChanges_.layout()->addWidget(make(*saved));
    savedChanges_.setVisible(savedChanges_.layout()->count() > 0);
    shownSaved_ = std::move(saved);
  }
}

std::vector<BannerView*> BrowserBanners::shown() const {
  std::vector<BannerView*> views;
  for (QWidget* place : {&top_, &savedChanges_}) {
    for (int index = 0; index < place->layout()->count(); ++index) {
      // Goes by the layouts rather than the child widgets, so cards that clear() took out and that
      // still await deletion are not listed. The top banners come first, then the saved-changes
      // one.
      if (auto* view = dynamic_cast<BannerView*>(place->layout()->itemAt(index)->widget())) {
        views.push_back(view);
      }
    }
  }
  return views;
}

}  // namespace varnex
