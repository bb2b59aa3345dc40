/*
 * Shows a file's versions in a window-modal dialog, the ones saved on this device above the
 * uploaded ones, with buttons to restore a version or save a copy of it. The constructor builds
 * the fixed parts and draws the presenter's first state; the first show event then tells the
 * presenter that the sheet is open. From there each button calls the presenter, whose onChange
 * runs apply(), which updates the fixed parts and makes the rows anew. The dialog owns the
 * presenter and deletes itself when closed, whether by Done or by the presenter's onDismiss.
 */
#include "VarnexKessa/panels/view/HistoryView.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QScrollBar>

#include "VarnexKessa/app/DateText.h"
#include "VarnexKessa/panels/view/PanelParts.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

HistoryView::HistoryView(std::unique_ptr<HistoryPresenter> presenter, QWidget* parent)
    : QDialog(parent), presenter_(std::move(presenter)) {
  const Palette& colours = Theme::current();
  setWindowTitle("Version history");
  setWindowModality(Qt::WindowModal);
  // close() leads to deletion, so the dialog must be created with new, and a pointer kept to it is
  // dangling after it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  layout_ = PanelParts::frame(*this, kWidth, 0, 24, 16);

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(5);
  titles->addWidget(PanelParts::text("Version history", 22, colours.ink, QFont::Medium));
  name_ = PanelParts::text({}, 13, colours.muted);
  titles->addWidget(name_);
  header->addLayout(titles);
  header->addStretch();
  refresh_ = PanelParts::symbolButton("arrow.clockwise", "Refresh version history",
                                      "Refresh version history");
  done_ = new FlatButton("Done", false);
  header->addWidget(refresh_, 0, Qt::AlignVCenter);
  header->addWidget(done_, 0, Qt::AlignVCenter);
  layout_->addLayout(header);

  error_ = PanelParts::wrapped({}, 12, colours.danger);
  layout_->addWidget(error_);

  // scrollColumn also sets rows_, the layout inside the scroll area that apply() fills; list_ is
  // the scroll area around it.
  list_ = PanelParts::scrollColumn(8, rows_);
  list_->setMinimumHeight(kListMinimum);
  list_->setMaximumHeight(kListMaximum);
  layout_->addWidget(list_);

  auto* footer = new QHBoxLayout;
  earlierChanges_ = new FlatButton("Show earlier changes", false);
  earlierChanges_->setAccessibleName("Load earlier pending changes");
  earlierUploaded_ = new FlatButton("Show earlier uploaded versions", false);
  earlierUploaded_->setAccessibleName("Load earlier uploaded versions");
  footer->addWidget(earlierChanges_);
  footer->addWidget(earlierUploaded_);
  footer->addStretch();
  layout_->addLayout(footer);

  note_ = PanelParts::wrapped({}, 11, colours.muted);
  layout_->addWidget(note_);

  connect(refresh_, &QAbstractButton::clicked, this, [this] { presenter_->refresh(); });
  connect(done_, &QAbstractButton::clicked, this, [this] { close(); });
  connect(earlierChanges_, &QAbstractButton::clicked, this,
          [this] { presenter_->showEarlierChanges(); });
  connect(earlierUploaded_, &QAbstractButton::clicked, this,
          [this] { presenter_->showEarlierUploaded(); });
  // Set only now that the widgets exist, as apply() writes to all of them. The direct call below
  // draws the state the presenter already has.
  presenter_->onChange = [this] { apply(); };
  presenter_->onDismiss = [this] { close(); };
  apply();
}

// Members outlive this body, so the presenter is still alive here. Clearing both callbacks keeps
// anything it does during its own destruction from reaching a dialog that is already half gone.
HistoryView::~HistoryView() {
  presenter_->onChange = nullptr;
  presenter_->onDismiss = nullptr;
}

// Strips are appended to the outer layout, so they stand below the note, outside the scrolling
// list, and survive the rebuilding of rows.
void HistoryView::addStrip(QWidget* strip) { layout_->addWidget(strip); }

void HistoryView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window can get more than one show event, for example when it is restored after being
  // minimised. exchange returns the old value, so the first event passes and later ones stop here.
  if (std::exchange(started_, true)) return;
  presenter_->shown();
}

void HistoryView::apply() {
  const HistoryPresenter& sheet = *presenter_;
  const Palette& colours = Theme::current();
  name_->setText(qt(sheet.fileName()));
  refresh_->setEnabled(sheet.canRefresh());
  const std::optional<std::string>& failure = sheet.state().localError;
  // Cleared along with hiding, so no old error text stays behind in the hidden label.
  error_->setText(qt(failure.value_or("")));
  error_->setVisible(failure.has_value());

  // Rows are made again at each change; the old ones go once the click in progress has ended.
  std::vector<QWidget*> made;
  // The made vector fixes the order on screen: local section with its divider, uploaded versions,
  // then the loading bar, which therefore appears under the rows already loaded.
  if (sheet.showsLocalSection()) {
    made.push_back(PanelParts::text("Saved on this device", 13, colours.ink, QFont::Medium));
    made.push_back(PanelParts::wrapped("Restore a change or save a copy while uploads are pending.",
                                       11, colours.muted));
    for (const HistoryPresenter::Row& version : sheet.localRows()) made.push_back(row(version));
    auto* spaced = new QWidget;
    auto* margin = new QVBoxLayout(spaced);
    margin->setContentsMargins(0, 4, 0, 4);
    margin->addWidget(PanelParts::divider());
    made.push_back(spaced);
  }
  const std::vector<HistoryPresenter::Row> uploaded = sheet.uploadedRows();
  // The heading comes only with rows, so an empty list leaves no title standing alone.
  if (!uploaded.empty()) {
    made.push_back(PanelParts::text("Uploaded versions", 13, colours.ink, QFont::Medium));
    for (const HistoryPresenter::Row& version : uploaded) made.push_back(row(version));
  }
  if (sheet.state().loading) {
    auto* spinner = new QProgressBar;
    // A range of 0 to 0 turns a QProgressBar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(80, 6);
    spinner->setAccessibleName("Loading version history");
    auto* spaced = new QWidget;
    auto* margin = new QVBoxLayout(spaced);
    margin->setContentsMargins(0, 8, 0, 8);
    margin->addWidget(spinner);
    made.push_back(spaced);
  }
  PanelParts::replace(*rows_, shownRows_, std::move(made));

  // A new current version of the file starts the list afresh at its top.
  const std::optional<std::string> head =
      sheet.state().local ? sheet.state().local->current.head : std::nullopt;
  // While the head stays the same the scroll position is left alone, so rows added at the end
  // don't throw the user back to the top. A head that appears or vanishes counts as a change too.
  if (head != shownHead_) {
    shownHead_ = head;
    list_->verticalScrollBar()->setValue(0);
  }

  earlierChanges_->setVisible(sheet.showsEarlierChanges());
  earlierUploaded_->setVisible(sheet.showsEarlierUploaded());
  // One flag enables both buttons, while each has its own visibility.
  earlierChanges_->setEnabled(sheet.footerEnabled());
  earlierUploaded_->setEnabled(sheet.footerEnabled());
  note_->setText(qt(sheet.note()));
}

// Builds one line: date and detail on the left, then the label or Restore, then the save button.
// The caller puts it into the list, which gives it its parent.
QWidget* HistoryView::row(const HistoryPresenter::Row& version) {
  const Palette& colours = Theme::current();
  auto* line = new QWidget;
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(12);
  auto* details = new QVBoxLayout;
  details->setSpacing(4);
  details->addWidget(
      PanelParts::text(qt(DateText::abbreviatedDateAndSeconds(version.modified)), 13, colours.ink));
  details->addWidget(PanelParts::text(qt(HistoryPresenter::detail(version)), 11, colours.muted));
  layout->addLayout(details);
  layout->addStretch();
  // A version with a label shows it in place of Restore, so it can't be restored from its row; a
  // copy can still be offered.
  if (version.label) {
    layout->addWidget(PanelParts::text(qt(*version.label), 11, colours.muted), 0, Qt::AlignVCenter);
  } else {
    auto* restore = new FlatButton("Restore", false);
    restore->setEnabled(version.restoreEnabled);
    // The version is captured by value: the reference belongs to a list that apply() drops when it
    // returns, long before a click.
    connect(restore, &QAbstractButton::clicked, this,
            [this, version] { presenter_->restore(version); });
    layout->addWidget(restore, 0, Qt::AlignVCenter);
  }
  IconButton* save = PanelParts::symbolButton(
      "arrow.down.to.line", "Save a copy of this version",
      qt("Save version from " + DateText::abbreviatedDateAndTime(version.copy.modified)));
  // Read once as the row is built, so a later change of this permission reaches the button only
  // through another apply().
  save->setEnabled(presenter_->canSaveCopy());
  connect(save, &QAbstractButton::clicked, this,
          [this, version] { presenter_->saveCopy(version); });
  layout->addWidget(save, 0, Qt::AlignVCenter);
  return line;
}

}  // namespace varnex
