/*
 * Builds the search panel's widgets once and afterwards only updates them from observable state.
 * Typing and clicks go to the launcher, whose changes come back through subscriptions to apply(),
 * syncSheets() or syncAlert(). Sheets follow flags and optional values in the model and launcher:
 * a set value opens the sheet, a cleared one closes it, and closing it by hand clears the value.
 * The subscriptions capture this view, so they are dropped before anything else is destroyed.
 */
#include "VarnexKessa/launcher/view/LauncherView.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "VarnexKessa/account/view/ConnectionView.h"
#include "VarnexKessa/launcher/view/MountSetupView.h"
#include "VarnexKessa/launcher/view/ResultList.h"
#include "VarnexKessa/launcher/view/RoundedCard.h"
#include "VarnexKessa/shell/AlertSheet.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "VarnexKessa/shell/SheetDialog.h"
#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ThemedIcon.h"
#include "VarnexKessa/shell/VarnexMark.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Most widgets are made without a parent; adding them to an installed layout gives them one, and
// that parent then deletes them.
LauncherView::LauncherView(LauncherPresenter& launcher, KessaModel& model, PanelFactory panels,
                           QWidget* parent)
    : QWidget(parent),
      launcher_(launcher),
      model_(model),
      presenter_(launcher),
      panels_(std::move(panels)) {
  const Palette& colours = Theme::current();
  // Must stay equal to PanelPlacement::kWidth, which the panel's horizontal centring is computed
  // from.
  setFixedWidth(711);
  setFont(Theme::font(13));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(10);

  auto* bar = new RoundedCard(12);
  bar->setFixedHeight(66);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(24, 0, 24, 0);
  barRow->setSpacing(12);
  glass_ = new QLabel;
  ThemedIcon::show(*glass_, SymbolIcon::of("magnifyingglass", colours.muted, 18), 18);
  back_ = new IconButton(SymbolIcon::of("chevron.left", colours.ink), "Back to search");
  field_ = new QLineEdit;
  field_->setFrame(false);
  field_->setFont(Theme::font(18));
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  field_->setStyleSheet("QLineEdit { background: transparent; }");
  // The style sheet sets only the background, so the text and placeholder colours come from the
  // palette.
  QPalette fieldColours = field_->palette();
  fieldColours.setColor(QPalette::Text, colours.ink);
  fieldColours.setColor(QPalette::PlaceholderText, colours.muted);
  field_->setPalette(fieldColours);
  commands_ = new QuietButton("Commands  \u2193");
  commands_->setFont(Theme::font(11));
  busy_ = new QProgressBar;
  // Equal minimum and maximum make Qt draw a moving busy bar, as a search has no known length.
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setFixedSize(40, 6);
  busy_->setAccessibleName("Searching drives");
  barRow->addWidget(glass_);
  barRow->addWidget(back_);
  // The stretch of 1 gives the field whatever width the icons, button and busy bar leave.
  barRow->addWidget(field_, 1);
  barRow->addWidget(commands_);
  barRow->addWidget(busy_);
  root->addWidget(bar);

  card_ = new RoundedCard(12);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  empty_ = ViewParts::label(QString(), Theme::font(13), colours.muted);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setFixedHeight(static_cast<int>(LauncherViewPresenter::kEmptyListHeight));
  // Shares the launcher and presenter_ with this view, so both read the same rows and heights.
  list_ = new ResultList(launcher_, presenter_);
  notice_ = ViewParts::label(QString(), Theme::font(11), colours.muted);
  notice_->setFixedHeight(30);
  notice_->setContentsMargins(24, 0, 24, 0);
  auto* divider = new QWidget;
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette line = divider->palette();
  line.setColor(QPalette::Window, colours.line);
  divider->setPalette(line);
  auto* footerBox = new QWidget;
  footerBox->setFixedHeight(41);
  auto* footerRow = new QHBoxLayout(footerBox);
  footerRow->setContentsMargins(24, 0, 24, 0);
  footerRow->setSpacing(12);
  footerTitle_ = ViewParts::label(QString(), Theme::font(11), colours.muted);
  footer_ = new QuietButton(QString());
  footer_->setFont(Theme::font(11));
  auto* arrows = ViewParts::label("\u2191 \u2193", Theme::font(11), colours.muted);
  arrows->setAccessibleName("Arrow keys to navigate");
  footerRow->addWidget(new VarnexMark(20));
  footerRow->addWidget(footerTitle_);
  footerRow->addStretch(1);
  footerRow->addWidget(arrows);
  footerRow->addWidget(footer_);
  column->addWidget(empty_);
  column->addWidget(list_);
  column->addWidget(notice_);
  column->addWidget(divider);
  column->addWidget(footerBox);
  root->addWidget(card_);
  root->addStretch(0);

  // Qt emits textEdited for the user's typing but not for setText, so when apply() writes the
  // query into the field it does not come back here as a new query.
  connect(field_, &QLineEdit::textEdited, this,
          [this](const QString& typed) { launcher_.setQuery(typed.toStdString()); });
  connect(back_, &IconButton::clicked, this, [this] { launcher_.reset(); });
  // Does the same as the Down key: the selection moves one row.
  connect(commands_, &QuietButton::clicked, this, [this] { launcher_.move(+1); });
  // Performs the selected row, just as Return does.
  connect(footer_, &QuietButton::clicked, this, [this] { launcher_.activate(); });

  // A generic lambda, because the observables below carry different value types. The value itself
  // is ignored, as apply() reads the current state.
  const auto redraw = [this](const auto&) { apply(); };
  subscriptions_.push_back(launcher_.query.subscribe(redraw));
  subscriptions_.push_back(launcher_.mode.subscribe(redraw));
  subscriptions_.push_back(launcher_.results.subscribe(redraw));
  subscriptions_.push_back(launcher_.selection.subscribe(redraw));
  subscriptions_.push_back(launcher_.searching.subscribe(redraw));
  subscriptions_.push_back(launcher_.notice.subscribe(redraw));
  subscriptions_.push_back(model_.catalog.mountStates.subscribe(redraw));
  subscriptions_.push_back(model_.catalog.mounted.subscribe(redraw));
  subscriptions_.push_back(launcher_.height.subscribe(redraw));
  // Only the change matters, not the id: each notification puts the keyboard focus back in the
  // field.
  subscriptions_.push_back(
      launcher_.focusID.subscribe([this](const auto&) { field_->setFocus(Qt::OtherFocusReason); }));
  // One handler serves all five sheets, since syncSheets() compares each one's wanted state with
  // what is open.
  const auto sheets = [this](const auto&) { syncSheets(); };
  subscriptions_.push_back(model_.surfaces.showConnection.subscribe(sheets));
  subscriptions_.push_back(model_.surfaces.showMountHelp.subscribe(sheets));
  subscriptions_.push_back(launcher_.history.subscribe(sheets));
  subscriptions_.push_back(launcher_.edit.subscribe(sheets));
  subscriptions_.push_back(launcher_.showKeys.subscribe(sheets));
  // The error and the surface showing it, derived by the model.
  subscriptions_.push_back(
      model_.surfaces.presentedError.subscribe([this](const auto&) { syncAlert(); }));
  // Fills in the texts, visibility and height that the constructor left unset.
  apply();
}

LauncherView::~LauncherView() {
  // First, so that a change made while the dialogs are deleted cannot call into a half-destroyed
  // view.
  subscriptions_.clear();
  // The dialogs are opened on window(), so this view deletes them itself instead of relying on its
  // child widgets' cleanup. One that is already gone reads as null, and deleting null does
  // nothing.
  for (auto& [which, dialog] : sheets_) delete dialog.data();
  delete alert_.data();
}

bool LauncherView::sheetOpen() const {
  for (const auto& [which, dialog] : sheets_)
    if (dialog) return true;
  // An alert counts as a sheet too, so callers see the panel as covered in both cases.
  return alert_ != nullptr;
}

QDialog* LauncherView::sheet(Sheet which) const {
  const auto found = sheets_.find(which);
  // Null both for a sheet that was never opened and for one whose dialog has since been destroyed.
  return found == sheets_.end() ? nullptr : found->second.data();
}

// Redraws everything from current state whichever value changed, so it may run any number of times
// with the same result. The order of notifications therefore does not matter.
void LauncherView::apply() {
  const Palette& colours = Theme::current();
  const bool back = presenter_.showsBackButton();
  glass_->setVisible(!back);
  back_->setVisible(back);
  const QString placeholder = qt(presenter_.placeholder());
  field_->setPlaceholderText(placeholder);
  field_->setAccessibleName(placeholder);
  // Written only when different, because setText moves the cursor to the end: typing in the middle
  // of a query would otherwise lose its place.
  if (field_->text().toStdString() != launcher_.query.get())
    field_->setText(qt(launcher_.query.get()));
  commands_->setVisible(presenter_.showsCommandsButton());
  busy_->setVisible(launcher_.searching.get());

  // Collapsed, the panel is the bar alone.
  card_->setVisible(launcher_.expanded());
  const bool rows = !launcher_.results.get().empty();
  // The empty text and the list share one place in the column, so exactly one of them is wanted at
  // a time.
  empty_->setVisible(!rows);
  empty_->setText(qt(presenter_.emptyText()));
  list_->setVisible(rows);
  list_->setFixedHeight(static_cast<int>(presenter_.listHeight()));
  notice_->setVisible(launcher_.notice.get().has_value());
  notice_->setText(qt(launcher_.notice.get().value_or("")));
  footerTitle_->setText(qt(presenter_.footerTitle()));
  footer_->setText(qt(presenter_.footerButton()));
  footer_->setEnabled(presenter_.footerEnabled());
  QPalette footerColours = footer_->palette();
  footerColours.setColor(QPalette::ButtonText, colours.muted);
  footer_->setPalette(footerColours);
  // Runs after the list has its new visibility and height.
  list_->refresh();
  // Uses the launcher's height, not the layout's size hint; the cast drops any fraction.
  setFixedHeight(static_cast<int>(launcher_.height.get()));
}

// Opens one sheet on the panel's window and records it under its kind. The closed callback must
// clear the value that asked for the sheet, or the next syncSheets() would open it again.
void LauncherView::present(Sheet which, std::unique_ptr<QWidget> content,
                           std::function<void()> closed) {
  // A second request leaves the open sheet alone, and the unused content is deleted on return.
  if (sheet(which)) return;
  sheets_[which] = SheetDialog::open(window(), std::move(content),
                                     [view = QPointer<LauncherView>(this), which, closed] {
                                       // The guarded pointer turns null once the view is
                                       // destroyed, so a late close does nothing.
                                       if (!view) return;
                                       // The entry goes before closed() runs. That callback clears
                                       // the sheet's flag, which leads back to syncSheets(), and
                                       // dismissSheet() must then find nothing left to close.
                                       view->sheets_.erase(which);
                                       if (closed) closed();
                                     });
}

void LauncherView::dismissSheet(Sheet which) {
  // Ends the dialog the same way a user's cancel does; with no such sheet open, nothing happens.
  if (QDialog* dialog = sheet(which)) dialog->done(QDialog::Rejected);
}

// Brings the open sheets in line with the model and launcher. For each kind the open sheet is
// checked before its content is built, so a change to another flag neither rebuilds nor replaces a
// sheet in use.
void LauncherView::syncSheets() {
  // Makes the close callback that a sheet's content receives, bound to that sheet's kind.
  const auto closer = [this](Sheet which) { return [this, which] { dismissSheet(which); }; };
  if (model_.surfaces.showConnection.get()) {
    // Asked for from a window, the sheet is that window's (the app presents it there).
    if (!sheet(Sheet::connection) && model_.surfaces.activeSurface.get() == AppSurface::search)
      present(Sheet::connection,
              std::make_unique<ConnectionView>(model_, closer(Sheet::connection)),
              [this] { model_.surfaces.showConnection.set(false); });
  } else {
    dismissSheet(Sheet::connection);
  }
  if (model_.surfaces.showMountHelp.get()) {
    if (!sheet(Sheet::mountSetup))
      present(Sheet::mountSetup,
              std::make_unique<MountSetupView>(model_, true, closer(Sheet::mountSetup)),
              [this] { model_.surfaces.showMountHelp.set(false); });
  } else {
    dismissSheet(Sheet::mountSetup);
  }
  if (const auto& entry = launcher_.history.get()) {
    // A different entry set while the sheet is open does not replace its content; the sheet keeps
    // the one it was opened with.
    if (!sheet(Sheet::history))
      present(Sheet::history, panels_.history(model_, *entry, closer(Sheet::history)),
              [this] { launcher_.history.set(std::nullopt); });
  } else {
    dismissSheet(Sheet::history);
  }
  if (const auto& intent = launcher_.edit.get()) {
    if (!sheet(Sheet::edit))
      present(Sheet::edit, panels_.editDrive(model_, *intent, closer(Sheet::edit)), [this] {
        // Cleared before showDrives(), so the edit request is already gone when the launcher
        // changes mode.
        launcher_.edit.set(std::nullopt);
        // Created or not, the drive list shows next, with the focus back in the field.
        launcher_.showDrives();
      });
  } else {
    dismissSheet(Sheet::edit);
  }
  if (launcher_.showKeys.get()) {
    if (!sheet(Sheet::accessKeys))
      present(Sheet::accessKeys, panels_.accessKeys(model_, closer(Sheet::accessKeys)),
              [this] { launcher_.showKeys.set(false); });
  } else {
    dismissSheet(Sheet::accessKeys);
  }
}

// Keeps at most one alert, matching the model's error for the search surface: it is opened, given
// new text or put away as presentedError changes.
void LauncherView::syncAlert() {
  if (!model_.presentsError(AppSurface::search)) {
    // Put away for now (the connection sheet opened, the panel hid): the error stays.
    if (AlertSheet* box = alert_.data()) {
      alert_ = nullptr;
      // Without this, close() would emit finished, and the handler below would dismiss the error
      // that has to stay.
      box->disconnect(this);
      box->close();
    }
    return;
  }
  if (alert_) {
    // A new error while the alert is open replaces its text instead of stacking a second box.
    alert_->setInformation(qt(model_.surfaces.error.get().value_or("")));
    return;
  }
  auto* box = new AlertSheet(window(), kAlertTitle, qt(model_.surfaces.error.get().value_or("")),
                             {"OK"}, 0);
  // alert_ is cleared before the error is dismissed, since dismissing can lead back to
  // syncAlert(), which must not find the finished box.
  connect(box, &QDialog::finished, this, [this] {
    alert_ = nullptr;
    // "OK" and every other way of closing it clear the error on the search surface.
    model_.dismissError(AppSurface::search);
  });
  // Recorded before open(), so sheetOpen() and a repeated syncAlert() already see the alert while
  // it is being shown.
  alert_ = box;
  box->open();
}

}  // namespace varnex
