/*
 * Builds the window's content from the presenter's section and page, and starts over instead of
 * updating widgets in place. The constructor, choose() and an appearance press all end in
 * rebuild(), which empties the one lasting layout and makes sidebar, page and error label anew.
 * Two subscriptions bring in the model's state: its error goes to the label of the latest build,
 * and showSavedChanges opens or closes a sheet. Open sheets are tracked in sheets_, apart from the
 * layout, so a rebuild leaves them alone.
 */
#include "VarnexKessa/account/view/KessaSettingsView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VarnexKessa/account/view/SettingsLayout.h"
#include "VarnexKessa/account/view/StorageSettingsPage.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/SheetDialog.h"
#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/VarnexMark.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {
namespace {

// The size is passed along because a string_view need not end in a null character.
QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A sidebar entry: symbol and title, at least 44 px high, on the input colour when chosen.
class SectionButton : public QAbstractButton {
 public:
  // `chosen` is fixed for the button's life, and paintEvent() draws from it, not from the checked
  // state that a click toggles. The highlight moves when rebuild() makes new buttons.
  SectionButton(std::string_view title, std::string_view symbol, bool chosen)
      : symbol_(SymbolIcon::of(symbol, Theme::current().ink)), chosen_(chosen) {
    setText(qText(title));
    setFont(Theme::font(13));
    setCursor(Qt::PointingHandCursor);
    setCheckable(true);
    setChecked(chosen);
    setMinimumHeight(44);
  }
  // The sidebar's 205 px less its two margins of 24 px leave 157 px.
  QSize sizeHint() const override { return {157, 44}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (chosen_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(Theme::current().input);
      painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    // Centred vertically: in a button 44 px high the 16 px symbol starts at (44 - 16) / 2 = 14.
    symbol_.paint(&painter, QRect(12, (height() - 16) / 2, 16, 16));
    painter.setPen(Theme::current().ink);
    painter.setFont(font());
    // The text starts at 12 + 16 + 8 = 36 px: left inset, symbol, gap.
    painter.drawText(rect().adjusted(12 + 16 + 8, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
  }

 private:
  const QIcon symbol_;
  const bool chosen_;
};

// A plain QWidget paints its Window colour by itself only with auto-fill on, so both settings are
// needed.
void fill(QWidget* widget, const QColor& colour) {
  widget->setAutoFillBackground(true);
  QPalette colours = widget->palette();
  colours.setColor(QPalette::Window, colour);
  widget->setPalette(colours);
}

}  // namespace

// presenter_ is made from parts_, not from the moved-from argument; this relies on parts_ being
// declared first in the class.
KessaSettingsView::KessaSettingsView(SettingsWindowParts parts, QWidget* parent)
    : QDialog(parent),
      parts_(std::move(parts)),
      presenter_(parts_.executor, parts_.workers, parts_.refresh) {
  setWindowTitle("Settings");
  setWindowModality(Qt::WindowModal);
  setFixedSize(kWidth, kHeight);
  // Both callbacks must be in place before the first rebuild(), which hands the General page its
  // own copy of parts_.general.
  parts_.general.dismiss = [this] { reject(); };
  // After the press that asked for it has returned: the pressed button goes with the redraw.
  parts_.general.appearanceChanged = [this] {
    ViewParts::later(parts_.executor, *this, [this] { rebuild(); });
  };
  errorSubscription_ = parts_.general.model.surfaces.error.subscribe(
      [this](const std::optional<std::string>&) { applyError(); });
  savedChangesSubscription_ = parts_.general.model.surfaces.showSavedChanges.subscribe(
      [this](bool) { syncSavedChanges(); });
  // Installed once and kept: rebuild() casts layout() back to QHBoxLayout and just empties and
  // refills it.
  new QHBoxLayout(this);
  rebuild();
}

KessaSettingsView::~KessaSettingsView() = default;

SettingsWindowPresenter::Refresh KessaSettingsView::refreshOf(KessaModel& model) {
  // The coroutine reaches `model` through this closure, so the returned function object must live
  // until its task has finished, as must the model.
  return [&model]() -> MainTask {
    co_await join(model.refreshCacheUsage());
    co_await join(model.refreshOfflineCopies());
  };
}

// May run more than once, as the window can be hidden and shown again. The sync at the end catches
// up with a showSavedChanges that was set while the window was hidden, when syncSavedChanges()
// does nothing.
void KessaSettingsView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  presenter_.shown();
  syncSavedChanges();
}

void KessaSettingsView::choose(std::string_view title) {
  if (title == presenter_.section()) return;
  // Select first: rebuild() reads the section and the page back from the presenter.
  presenter_.select(title);
  rebuild();
}

// Gives null both for a missing entry and for one whose dialog has been deleted, since the
// QPointer then clears itself.
QDialog* KessaSettingsView::sheet(Sheet which) const {
  const auto found = sheets_.find(which);
  return found == sheets_.end() ? nullptr : found->second.data();
}

// Keeps at most one sheet of a kind open. If that sheet is already up, or `make` is empty, it
// returns without running `closed`.
void KessaSettingsView::present(Sheet which, const SettingsSheet& make,
                                std::function<void()> closed) {
  if (sheet(which) || !make) return;
  // The sheet is the window's child: it goes before the window does.
  sheets_[which] =
      SheetDialog::open(this, make(parts_.general.model, [this, which] { dismissSheet(which); }),
                        [this, which, closed = std::move(closed)] {
                          // The entry must go before `closed` runs. For the saved changes,
                          // `closed` sets the model's flag to false; syncSavedChanges() may then
                          // call dismissSheet(), which must find no sheet to close a second time.
                          sheets_.erase(which);
                          if (closed) closed();
                        });
}

// Leaves the entry in sheets_ to the closing callback given in present(). Does nothing when the
// sheet is not open.
void KessaSettingsView::dismissSheet(Sheet which) {
  if (QDialog* dialog = sheet(which)) dialog->done(QDialog::Rejected);
}

// Brings the sheet in line with the model's flag. Repeated calls do no harm: present() skips an
// open sheet and dismissSheet() a missing one.
void KessaSettingsView::syncSavedChanges() {
  if (!isVisible()) return;
  KessaModel& model = parts_.general.model;
  if (model.surfaces.showSavedChanges.get()) {
    present(Sheet::savedChanges, parts_.sheets.savedChanges,
            [&model] { model.surfaces.showSavedChanges.set(false); });
  } else {
    dismissSheet(Sheet::savedChanges);
  }
}

void KessaSettingsView::rebuild() {
  auto* window = static_cast<QHBoxLayout*>(layout());
  SettingsLayout::clear(window);
  // The old widgets live on until the event loop deletes them, but these members must let go of
  // them now: at most one of the two page pointers is set again below. close_, scroll_ and error_
  // get new values in every build.
  sections_.clear();
  general_ = nullptr;
  advanced_ = nullptr;
  fill(this, Theme::current().panel);
  window->setContentsMargins(0, 0, 0, 0);
  window->setSpacing(0);

  auto* sidebar = new QWidget;
  sidebar->setFixedWidth(205);
  auto* side = new QVBoxLayout(sidebar);
  side->setContentsMargins(24, 24, 24, 24);
  side->setSpacing(10);
  QLabel* title = TextLabel::make(17, QFont::Medium, Theme::current().ink, "Settings");
  title->setContentsMargins(0, 0, 0, 16);
  side->addWidget(title);
  for (const SettingsWindowPresenter::Section& section : SettingsWindowPresenter::kSections) {
    // The chosen entry is found by comparing titles with the presenter's section.
    auto* button =
        new SectionButton(section.title, section.symbol, section.title == presenter_.section());
    // After the press has returned: the pressed button goes with the redraw.
    connect(button, &QAbstractButton::clicked, this, [this, title = section.title] {
      ViewParts::later(parts_.executor, *this, [this, title] { choose(title); });
    });
    sections_.push_back(button);
    side->addWidget(button);
  }
  side->addStretch();
  side->addWidget(new VarnexMark(28), 0, Qt::AlignLeft);
  window->addWidget(sidebar);

  auto* line = new QWidget;
  line->setFixedWidth(1);
  fill(line, Theme::current().line);
  window->addWidget(line);

  auto* pane = new QWidget;
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(20, 20, 20, 20);
  bar->addStretch();
  close_ = new IconButton(SymbolIcon::of("xmark", Theme::current().ink), "Close settings");
  connect(close_, &QAbstractButton::clicked, this, [this] { reject(); });
  bar->addWidget(close_);
  column->addLayout(bar);

  auto* scroll = scroll_ = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The stack follows the viewport's width, so long texts wrap instead of running past the edge.
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* stack = new QWidget;
  fill(stack, Theme::current().panel);
  auto* items = new QVBoxLayout(stack);
  // The pane gets 850 - 205 - 1 = 644 px; the side margins leave 644 - 76 = 568 px for the page,
  // less a scroll bar that takes up room.
  items->setContentsMargins(38, 0, 38, 35);
  items->setSpacing(26);
  QWidget* page = nullptr;
  if (presenter_.page() == SettingsWindowPresenter::Page::general) {
    general_ = new GeneralSettingsPage(parts_.general);
    page = general_;
  } else if (presenter_.page() == SettingsWindowPresenter::Page::storage) {
    // No member keeps this page; generalPage() and advancedPage() are both null while it is shown.
    page = new StorageSettingsPage(parts_.general.model);
  } else {
    // The last branch takes every page that is neither general nor storage. Capturing this
    // reference by reference binds to the model itself, so the fallback below stays valid after
    // rebuild() returns.
    KessaModel& model = parts_.general.model;
    advanced_ = new AdvancedSettingsPage(
        {.model = model,
         .applyNetworkPolicy = parts_.applyNetworkPolicy ? parts_.applyNetworkPolicy
                                                         : std::function<void()>([&model] {
                                                             model.applyNetworkPolicy();
                                                           }),
         .openOfflineFiles =
             [this] { present(Sheet::offlineFiles, parts_.sheets.offlineFiles, {}); },
         .openAccessKeys = [this] { present(Sheet::accessKeys, parts_.sheets.accessKeys, {}); },
         .setup =
             [this] {
               // The window closes before the set-up starts. parts_ is read after that, so closing
               // must not destroy the window before this handler returns.
               reject();
               if (parts_.setup) parts_.setup();
             }});
    page = advanced_;
  }
  items->addWidget(page);
  error_ = TextLabel::make(13, QFont::Normal, Theme::current().danger);
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  items->addWidget(error_);
  items->addStretch();
  scroll->setWidget(stack);
  column->addWidget(scroll, 1);
  window->addWidget(pane, 1);
  // The new label is empty, so the current error is written to it here.
  applyError();
}

// Needs the label that rebuild() makes. Without an error the label is hidden and takes no room in
// the column.
void KessaSettingsView::applyError() {
  const std::optional<std::string>& error = parts_.general.model.surfaces.error.get();
  error_->setText(QString::fromStdString(error.value_or("")));
  error_->setVisible(error.has_value());
}

}  // namespace varnex
