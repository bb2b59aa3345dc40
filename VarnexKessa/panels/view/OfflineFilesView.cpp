/*
 * Builds the fixed parts of the sheet in the constructor and leaves whatever can change to
 * apply(), which the presenter triggers through onChange. Each pass reads the presenter's issue,
 * rows and permission to act, then makes the row widgets afresh and swaps them for the last ones.
 * The buttons of a row call the presenter directly, and their effect comes back only by way of
 * onChange.
 */
#include "VarnexKessa/panels/view/OfflineFilesView.h"

#include <QHBoxLayout>

#include "VarnexKessa/app/DateText.h"
#include "VarnexKessa/panels/view/PanelParts.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// `presenter` must not be null, as it is used unchecked from here to the destructor; an empty
// `dismiss` is accepted and leaves "Done" without effect.
OfflineFilesView::OfflineFilesView(std::unique_ptr<OfflineFilesPresenter> presenter,
                                   std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), presenter_(std::move(presenter)), dismiss_(std::move(dismiss)) {
  const Palette& colours = Theme::current();
  layout_ = PanelParts::frame(*this, kWidth, kHeight, 24, 16);
  auto* header = new QHBoxLayout;
  header->addWidget(
      PanelParts::text(OfflineFilesPresenter::kTitle, 20, colours.ink, QFont::DemiBold));
  header->addStretch();
  done_ = new FlatButton("Done", false);
  header->addWidget(done_, 0, Qt::AlignVCenter);
  layout_->addLayout(header);
  layout_->addWidget(PanelParts::wrapped(OfflineFilesPresenter::kExplanation, 12, colours.muted));
  issue_ = PanelParts::wrapped({}, 12, colours.danger);
  layout_->addWidget(issue_);

  placeholder_ = PanelParts::text(OfflineFilesPresenter::kPlaceholder, 13, colours.muted);
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The placeholder and the list have the same stretch, and apply() shows just one of them, which
  // then gets all the room left.
  layout_->addWidget(placeholder_, 1);

  // Also sets rows_, the column that apply() fills, so it must come before the first apply().
  list_ = PanelParts::scrollColumn(14, rows_);
  layout_->addWidget(list_, 1);

  connect(done_, &QAbstractButton::clicked, this, [this] {
    if (dismiss_) dismiss_();
  });
  // Connected only now, because apply() touches the widgets made above.
  presenter_->onChange = [this] { apply(); };
  apply();
}

// Cut off first, so that a change reported while the presenter is being destroyed cannot reach a
// view already half gone.
OfflineFilesView::~OfflineFilesView() { presenter_->onChange = nullptr; }

void OfflineFilesView::addStrip(QWidget* strip) { layout_->addWidget(strip); }

void OfflineFilesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // exchange() returns the old value: false at the first show, which goes on to shown(), and true
  // at each later one.
  if (std::exchange(started_, true)) return;
  presenter_->shown();
}

void OfflineFilesView::apply() {
  const Palette& colours = Theme::current();
  const OfflineFilesPresenter& sheet = *presenter_;
  issue_->setText(qt(sheet.issue().value_or("")));
  issue_->setVisible(sheet.issue().has_value());
  const std::vector<OfflineFilesPresenter::Row> rows = sheet.rows();
  placeholder_->setVisible(rows.empty());
  list_->setVisible(!rows.empty());

  std::vector<QWidget*> made;
  const bool enabled = sheet.canAct();
  for (const OfflineFilesPresenter::Row& row : rows) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(PanelParts::elided(qt(row.name), 13, colours.ink));
    texts->addWidget(PanelParts::elided(qt(row.path), 11, colours.muted));
    texts->addWidget(PanelParts::wrapped(
        qt(row.size + " \u00b7 Saved " + DateText::abbreviatedDateAndTime(row.savedAt)), 11,
        colours.muted));
    if (row.showsNote) {
      texts->addWidget(
          PanelParts::wrapped(OfflineFilesPresenter::kPreviousNote, 11, colours.muted));
    }
    layout->addLayout(texts, 1);
    auto* update = new FlatButton("Update", false);
    auto* remove = new FlatButton("Remove", false);
    update->setEnabled(enabled);
    remove->setEnabled(enabled);
    // The row is captured by value, since `rows` is local and gone by the time of a click.
    connect(update, &QAbstractButton::clicked, this, [this, row] { presenter_->update(row); });
    connect(remove, &QAbstractButton::clicked, this, [this, row] { presenter_->remove(row); });
    layout->addWidget(update, 0, Qt::AlignVCenter);
    layout->addWidget(remove, 0, Qt::AlignVCenter);
    made.push_back(line);
    // Each copy adds two widgets, so three copies make six, with a divider after the last too.
    made.push_back(PanelParts::divider());
  }
  PanelParts::replace(*rows_, shownRows_, std::move(made));
}

}  // namespace varnex
