/*
 * Shows the files a RecoverableFilesPresenter lists, under a button that opens and closes the
 * section. The constructor builds the fixed widgets once; from then on each change comes in
 * through the presenter's onChange and ends in apply, which reads the whole state again and makes
 * new file rows. Clicks go the other way, into the presenter, and the view keeps no copy of the
 * state beyond the widgets on show.
 */
#include "VarnexKessa/panels/view/RecoverableFilesView.h"

#include <QHBoxLayout>

#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/panels/view/PanelParts.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

RecoverableFilesView::RecoverableFilesView(std::unique_ptr<RecoverableFilesPresenter> presenter,
                                           QWidget* parent)
    : QWidget(parent), presenter_(std::move(presenter)) {
  const Palette& colours = Theme::current();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  disclosure_ = new QToolButton;
  disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  disclosure_->setAutoRaise(true);
  disclosure_->setCheckable(true);
  disclosure_->setFont(Theme::font(13));
  QPalette ink = disclosure_->palette();
  for (const auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
    ink.setColor(role, colours.ink);
  }
  disclosure_->setPalette(ink);
  layout->addWidget(disclosure_, 0, Qt::AlignLeft);

  content_ = new QWidget;
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 10, 0, 0);
  column->setSpacing(10);
  column->addWidget(
      PanelParts::wrapped(RecoverableFilesPresenter::kExplanation, 11, colours.muted));
  issue_ = PanelParts::wrapped({}, 13, colours.danger);
  column->addWidget(issue_);
  rows_ = new QVBoxLayout;
  rows_->setSpacing(10);
  column->addLayout(rows_);
  layout->addWidget(content_);

  // A toggle writes the presenter's flag and applies it here directly. apply sets the button's
  // text and arrow but not its checked state, so it cannot set off this signal again.
  connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
    presenter_->expanded = open;
    apply();
  });
  // The order matters: the callback is in place and the first state drawn before shown() is
  // called, so a change reported from within that call already finds its way to apply.
  presenter_->onChange = [this] { apply(); };
  apply();
  presenter_->shown();
}

// The callback holds `this`, and the presenter is destroyed only after this body, so it is
// unhooked first.
RecoverableFilesView::~RecoverableFilesView() { presenter_->onChange = nullptr; }

void RecoverableFilesView::apply() {
  const Palette& colours = Theme::current();
  const RecoverableFilesPresenter& section = *presenter_;
  disclosure_->setText(QString::fromStdString(section.label()));
  disclosure_->setArrowType(section.expanded ? Qt::DownArrow : Qt::RightArrow);
  content_->setVisible(section.expanded);
  issue_->setText(QString::fromStdString(section.issue().value_or("")));
  issue_->setVisible(section.issue().has_value());

  std::vector<QWidget*> made;
  for (const kessa::FileEntry& file : section.files()) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto* details = new QVBoxLayout;
    details->setSpacing(3);
    details->addWidget(PanelParts::elided(QString::fromStdString(file.path), 13, colours.ink));
    details->addWidget(
        PanelParts::text(QString::fromStdString(ByteCountText::of(file.size)), 11, colours.muted));
    row->addLayout(details, 1);
    auto* save = new FlatButton("Save file\u2026", false);
    save->setAccessibleName(QString::fromStdString("Save " + file.name()));
    save->setEnabled(section.canSave());
    // The entry is captured by value, since the presenter's list may have been replaced by the
    // time of the click.
    connect(save, &QAbstractButton::clicked, this, [this, file] { presenter_->save(file); });
    row->addWidget(save, 0, Qt::AlignVCenter);
    made.push_back(line);
  }
  // This can run inside a click on one of the old rows' own buttons, when save reports a change;
  // replace therefore retires the rows instead of deleting them on the spot.
  PanelParts::replace(*rows_, shownRows_, std::move(made));
}

}  // namespace varnex
