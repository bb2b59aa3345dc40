/*
 * Shows a SavedChangesPresenter's state as a sheet with one block per drive. Each change arrives
 * through onChange and runs SavedChangesView::apply, which matches the listed drives to the blocks
 * on show by id, keeps, makes or retires blocks, and passes each its Section. A DriveSection keeps
 * its fixed widgets and its RecoverableFilesView across changes and makes only its change rows
 * again. Clicks in a block reach the presenter through the sheet, with the drive's id as the key.
 * The presenter is told that the sheet is shown once, at the first show event.
 */
#include "VarnexKessa/panels/view/SavedChangesView.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>

#include "VarnexKessa/panels/view/PanelParts.h"
#include "VarnexKessa/panels/view/RecoverableFilesView.h"
#include "VarnexKessa/shell/AlertSheet.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ThemedIcon.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

QWidget* progressLine(const QString& text) {
  auto* line = new QWidget;
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QProgressBar;
  // An equal minimum and maximum of 0 turns the bar into a busy indicator without an end.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(40, 6);
  row->addWidget(spinner, 0, Qt::AlignVCenter);
  row->addWidget(PanelParts::text(text, 13, Theme::current().ink));
  return line;
}

// The alert's first button acts; it is the primary one, last in the row.
bool askWithAlertSheet(QWidget* parent, const Alert& alert) {
  // The buttons go in as second, first, so the alert's first button has index 1; the trailing 1
  // and the answer compared below both mean that one.
  AlertSheet sheet(parent, qt(alert.message), qt(alert.information),
                   {qt(alert.secondButton), qt(alert.firstButton)}, 1);
  // The sheet lives on the stack, so closing it must not delete it.
  sheet.setAttribute(Qt::WA_DeleteOnClose, false);
  // An answer without a value compares unequal to 1 and counts as a no.
  return sheet.ask() == std::optional<std::size_t>(1);
}

// One drive's block; its fixed parts are made once and applied at each change, its change rows
// made again.
class DriveSection final : public QWidget {
 public:
  // Leaves the texts empty and the visibility unset; apply must follow before the block is shown.
  // The sheet's presenter has to exist already, as the recoverable files are asked from it here.
  DriveSection(SavedChangesView& sheet, const std::string& drive) : sheet_(sheet), drive_(drive) {
    const Palette& colours = Theme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    name_ = PanelParts::text({}, 14, colours.ink, QFont::Medium);
    subtitle_ = PanelParts::text({}, 12, colours.muted);
    titles->addWidget(name_);
    titles->addWidget(subtitle_);
    header->addLayout(titles);
    header->addStretch();
    mount_ = new FlatButton("Mount drive", false);
    header->addWidget(mount_, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    issue_ = PanelParts::wrapped({}, 13, colours.danger);
    issue_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(issue_);
    // Another account's changes: the two ways out.
    waysOut_ = new QWidget;
    auto* waysOut = new QHBoxLayout(waysOut_);
    waysOut->setContentsMargins(0, 0, 0, 0);
    waysOut->setSpacing(12);
    theirAccount_ = new FlatButton(SavedChangesPresenter::kSignInToTheirAccount, true);
    afresh_ = new FlatButton(SavedChangesPresenter::kStartAfresh, false);
    waysOut->addWidget(theirAccount_);
    waysOut->addWidget(afresh_);
    waysOut->addStretch();
    layout->addWidget(waysOut_);

    changes_ = new QWidget;
    auto* changes = new QVBoxLayout(changes_);
    changes->setContentsMargins(0, 0, 0, 0);
    changes->setSpacing(12);
    actions_ = new QWidget;
    auto* actions = new QHBoxLayout(actions_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    retry_ = new FlatButton("Retry upload", false);
    keepBoth_ = new FlatButton("Keep both versions\u2026", false);
    actions->addWidget(retry_);
    actions->addWidget(keepBoth_);
    actions->addStretch();
    changes->addWidget(actions_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(0);
    changes->addLayout(rows_);
    showingFirst_ = PanelParts::text({}, 11, colours.muted);
    changes->addWidget(showingFirst_);
    // Made once per block rather than in apply, so the section stays open or closed as the user
    // left it and its load, which starts on construction, is not started again at each change.
    files_ = new RecoverableFilesView(sheet.presenter().recoverableFiles(drive));
    changes->addWidget(files_);
    recovery_ = new FlatButton("Save recovery copy\u2026", false);
    changes->addWidget(recovery_, 0, Qt::AlignLeft);
    changes->addWidget(
        PanelParts::wrapped(SavedChangesPresenter::kRecoveryNote, 11, colours.muted));
    layout->addWidget(changes_);
    layout->addWidget(PanelParts::divider());

    connect(mount_, &QAbstractButton::clicked, this, [this] { sheet_.presenter().mount(drive_); });
    connect(theirAccount_, &QAbstractButton::clicked, this,
            [this] { sheet_.presenter().signInToTheirAccount(); });
    connect(afresh_, &QAbstractButton::clicked, this, [this] {
      for (const kessa::SavedDriveChanges& entry : sheet_.presenter().entries()) {
        if (entry.id == drive_) sheet_.presenter().startAfresh(entry);
      }
    });
    connect(retry_, &QAbstractButton::clicked, this, [this] {
      if (blocked_) sheet_.presenter().retry(drive_, *blocked_);
    });
    connect(keepBoth_, &QAbstractButton::clicked, this, [this] {
      // Copied before the question is asked: an apply that runs while it is open may replace
      // blocked_, and the answer belongs to the change the user was asked about.
      const std::optional<kessa::Uuid> change = blocked_;
      if (!change || !sheet_.confirm(SavedChangesPresenter::keepBothAlert())) return;
      sheet_.presenter().keepBoth(drive_, *change);
    });
    connect(recovery_, &QAbstractButton::clicked, this, [this] {
      for (const kessa::SavedDriveChanges& entry : sheet_.presenter().entries()) {
        if (entry.id == drive_) sheet_.presenter().save(entry);
      }
    });
  }

  // Sets each fixed widget from the section, whatever it showed before, so nothing of an earlier
  // state stays behind. Optional texts are emptied and their labels hidden when there is no value;
  // a hidden label takes no room in the layout.
  void apply(const SavedChangesPresenter::Section& section) {
    const Palette& colours = Theme::current();
    // Kept for the clicks on Retry and Keep both, which come later, when the section passed in
    // here may be gone.
    blocked_ = section.blockedFirst;
    name_->setText(qt(section.name));
    subtitle_->setText(qt(section.subtitle.value_or("")));
    subtitle_->setVisible(section.subtitle.has_value());
    mount_->setVisible(section.showsMount);
    mount_->setEnabled(section.mountEnabled);
    issue_->setText(qt(section.issue.value_or("")));
    issue_->setVisible(section.issue.has_value());
    waysOut_->setVisible(section.otherAccount);
    theirAccount_->setEnabled(section.waysOutEnabled);
    afresh_->setEnabled(section.waysOutEnabled);
    // Hides the action row, the change rows, the files and the recovery button together, whatever
    // the visibility set on them one by one below.
    changes_->setVisible(section.showsChanges);
    // Both buttons in this row act on blocked_, so the row is on show exactly while that has a
    // value.
    actions_->setVisible(section.blockedFirst.has_value());
    retry_->setEnabled(section.retryEnabled);
    keepBoth_->setVisible(section.showsKeepBoth);
    keepBoth_->setEnabled(section.keepBothEnabled);
    showingFirst_->setText(qt(section.showingFirst.value_or("")));
    showingFirst_->setVisible(section.showingFirst.has_value());
    recovery_->setEnabled(section.recoveryEnabled);

    std::vector<QWidget*> made;
    for (const SavedChangesPresenter::ChangeRow& change : section.changes) {
      auto* line = new QWidget;
      auto* row = new QHBoxLayout(line);
      row->setContentsMargins(0, 5, 0, 5);
      row->setSpacing(12);
      const QColor tint = change.blocked ? colours.danger : colours.muted;
      auto* icon = new QLabel;
      ThemedIcon::show(
          *icon,
          SymbolIcon::of(change.blocked ? "exclamationmark.circle" : "arrow.up.circle", tint), 16);
      // At the top, so the icon stays beside the path when the detail below it wraps to several
      // lines.
      row->addWidget(icon, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(4);
      QLabel* path = PanelParts::elided(qt(change.path), 13, colours.ink);
      path->setTextInteractionFlags(Qt::TextSelectableByMouse);
      texts->addWidget(path);
      texts->addWidget(PanelParts::wrapped(qt(change.detail), 11, tint));
      row->addLayout(texts, 1);
      made.push_back(line);
    }
    PanelParts::replace(*rows_, shownRows_, std::move(made));
  }

 private:
  SavedChangesView& sheet_;
  // The presenter's id for the drive, fixed for the block's life; the clicks that need the whole
  // entry look it up by this id, and do nothing when no entry has it.
  const std::string drive_;
  std::optional<kessa::Uuid> blocked_;
  QLabel* name_;
  QLabel* subtitle_;
  FlatButton* mount_;
  QWidget* waysOut_;
  FlatButton* theirAccount_;
  FlatButton* afresh_;
  QLabel* issue_;
  QWidget* changes_;
  QWidget* actions_;
  FlatButton* retry_;
  FlatButton* keepBoth_;
  QVBoxLayout* rows_;
  std::vector<QWidget*> shownRows_;
  QLabel* showingFirst_;
  RecoverableFilesView* files_;
  FlatButton* recovery_;
};

}  // namespace

SavedChangesView::SavedChangesView(std::unique_ptr<SavedChangesPresenter> presenter,
                                   std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), presenter_(std::move(presenter)), dismiss_(std::move(dismiss)) {
  const Palette& colours = Theme::current();
  // A public member rather than a direct call, so the owner can put another way of asking in its
  // place. The drive blocks call it without testing it, so it must not be left empty.
  confirm = [this](const Alert& alert) { return askWithAlertSheet(this, alert); };
  layout_ = PanelParts::frame(*this, kWidth, kHeight, 26, 20);

  auto* header = new QHBoxLayout;
  header->addWidget(
      PanelParts::text(SavedChangesPresenter::kTitle, 20, colours.ink, QFont::DemiBold));
  header->addStretch();
  close_ = PanelParts::symbolButton("xmark", "Close saved changes", "Close saved changes");
  header->addWidget(close_, 0, Qt::AlignVCenter);
  layout_->addLayout(header);
  layout_->addWidget(PanelParts::wrapped(SavedChangesPresenter::kExplanation, 13, colours.muted));
  issue_ = PanelParts::wrapped({}, 13, colours.danger);
  layout_->addWidget(issue_);

  QScrollArea* scroll = PanelParts::scrollColumn(22, sections_);
  empty_ = PanelParts::text(SavedChangesPresenter::kNoChanges, 13, colours.muted);
  empty_->setContentsMargins(0, 24, 0, 24);
  // Goes in front of the column's stretch and stays at index 0 even while hidden; apply counts on
  // that when it places the drive blocks from index 1.
  sections_->insertWidget(0, empty_);
  layout_->addWidget(scroll, 1);

  auto* footer = new QHBoxLayout;
  recovering_ = progressLine("Preserving local changes\u2026");
  exporting_ = progressLine("Saving recovery copy\u2026");
  notice_ = PanelParts::wrapped({}, 13, colours.muted);
  notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  refresh_ = new FlatButton("Refresh", false);
  footer->addWidget(recovering_);
  footer->addWidget(exporting_);
  footer->addWidget(notice_, 1);
  footer->addStretch();
  footer->addWidget(refresh_, 0, Qt::AlignVCenter);
  layout_->addLayout(footer);

  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (dismiss_) dismiss_();
  });
  connect(refresh_, &QAbstractButton::clicked, this, [this] { presenter_->refresh(); });
  presenter_->onChange = [this] { apply(); };
  // Draws the state the presenter has already; shown() waits for the first show event.
  apply();
}

// Unhooked because the callback holds `this`. The drive blocks are children and are deleted later
// still, by QWidget's destructor, when presenter_ is gone; their teardown must not ask the sheet
// for it.
SavedChangesView::~SavedChangesView() { presenter_->onChange = nullptr; }

void SavedChangesView::addStrip(QWidget* strip) {
  // The footer is the layout's last item and must stay so: with header, explanation, issue, scroll
  // area and footer, a strip goes in at index 4 and the footer moves to 5. A second strip lands
  // below the first.
  layout_->insertWidget(layout_->count() - 1, strip);
}

void SavedChangesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // exchange returns the old flag while setting it, so only the first showing gets past; hiding
  // the sheet and showing it again does not call shown() a second time.
  if (std::exchange(started_, true)) return;
  presenter_->shown();
}

QWidget* SavedChangesView::section(const std::string& drive) const {
  const auto found = shownSections_.find(drive);
  return found == shownSections_.end() ? nullptr : found->second;
}

void SavedChangesView::apply() {
  const SavedChangesPresenter& sheet = *presenter_;
  issue_->setText(qt(sheet.issue().value_or("")));
  issue_->setVisible(sheet.issue().has_value());
  empty_->setVisible(sheet.showsNoChanges());

  std::map<std::string, QWidget*> kept;
  int position = 1;  // after the empty line
  for (const SavedChangesPresenter::Section& shown : sheet.sections()) {
    auto found = shownSections_.find(shown.id);
    DriveSection* block = nullptr;
    if (found != shownSections_.end()) {
      // The map holds plain QWidget pointers because the header cannot name DriveSection; the cast
      // holds as long as this method alone fills the map.
      block = static_cast<DriveSection*>(found->second);
      // Taken out as it is found, so what is left in the map after the loop is the drives no
      // longer listed.
      shownSections_.erase(found);
    } else {
      block = new DriveSection(*this, shown.id);
    }
    block->apply(shown);
    // Inserting a widget the column already holds moves it, so the blocks follow the presenter's
    // order: with A, B on show and B, A listed, B goes to index 1 and A then to 2. Blocks about to
    // be retired are pushed behind them.
    sections_->insertWidget(position++, block);
    block->show();
    kept[shown.id] = block;
  }
  // Drives no longer listed go once the event in progress has ended.
  std::vector<QWidget*> gone;
  for (const auto& [drive, block] : shownSections_) gone.push_back(block);
  ViewParts::retire(*sections_, gone);
  shownSections_ = std::move(kept);

  recovering_->setVisible(sheet.recovering());
  exporting_->setVisible(sheet.state().exporting);
  notice_->setText(qt(sheet.state().notice.value_or("")));
  notice_->setVisible(sheet.state().notice.has_value());
}

}  // namespace varnex
