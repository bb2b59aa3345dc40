/*
 * Lays out the Updates section and refills every widget from a fresh presenter state whenever the
 * controller changes. Clicks go through the presenter to the controller, and what is shown comes
 * back from there, so the widgets hold no settings of their own.
 */
#include "VarnexKessa/updates/view/UpdateSettingsView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <initializer_list>

#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

UpdateSettingsView::UpdateSettingsView(AppUpdates& updates, std::function<void()> dismiss,
                                       QWidget* parent)
    : QWidget(parent),
      version_(TextLabel::make(13, QFont::Medium, Theme::current().ink)),
      status_(TextLabel::make(13, QFont::Normal, Theme::current().muted)),
      button_(new FlatButton(QString(), false)),
      automatic_(new QCheckBox(UpdateSettingsPresenter::kAutomatic)),
      issue_(TextLabel::make(12, QFont::Normal, Theme::current().danger)),
      hint_(TextLabel::make(12, QFont::Normal, Theme::current().muted)),
      elsewhere_(TextLabel::make(13, QFont::Normal, Theme::current().muted)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* row = new QHBoxLayout;
  auto* lines = new QVBoxLayout;
  lines->setSpacing(5);
  lines->addWidget(version_);
  lines->addWidget(status_);
  row->addLayout(lines);
  // The stretch takes the spare width and pushes the button to the far edge.
  row->addStretch();
  row->addWidget(button_, 0, Qt::AlignVCenter);
  column->addLayout(row);
  automatic_->setFont(Theme::font(13));
  // Starts from a copy of the checkbox's own palette, so the roles not set here keep their
  // colours.
  QPalette switchColours = automatic_->palette();
  switchColours.setColor(QPalette::WindowText, Theme::current().ink);
  // The box and its mark in the theme's colours, not the desktop's light ones.
  switchColours.setColor(QPalette::Base, Theme::current().input);
  switchColours.setColor(QPalette::Text, Theme::current().ink);
  automatic_->setPalette(switchColours);
  column->addWidget(automatic_);
  hint_->setText(UpdateSettingsPresenter::kHint);
  hint_->setWordWrap(true);
  column->addWidget(hint_);
  elsewhere_->setWordWrap(true);
  column->addWidget(elsewhere_);
  issue_->setWordWrap(true);
  // Lets the user select and copy the failure text.
  issue_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(issue_);

  presenter_ = std::make_unique<UpdateSettingsPresenter>(updates, [this] { apply(); });
  connect(button_, &QAbstractButton::clicked, this,
          [this, dismiss = std::move(dismiss)] { presenter_->press(dismiss); });
  // A click asks the controller; the switch then shows what the controller holds.
  connect(automatic_, &QAbstractButton::clicked, this, [this](bool on) {
    // The click has already flipped the box. If the controller keeps its old value, no change need
    // be reported, so apply() runs here to put the mark back.
    presenter_->setAutomatic(on);
    apply();
  });
  // Fills the widgets for the first time, now that presenter_ is set; without it they would stay
  // blank until the controller's next change.
  apply();
}

UpdateSettingsView::~UpdateSettingsView() = default;

void UpdateSettingsView::apply() {
  // Covers a change reported while the presenter is still being made.
  if (!presenter_) return;
  const UpdateSettingsPresenter::State state = presenter_->state();
  version_->setText(QString::fromStdString(state.version));
  status_->setText(QString::fromStdString(state.status.value_or("")));
  // Hidden rather than left blank, so the layout gives an absent line no room.
  status_->setVisible(state.status.has_value());
  button_->setText(QString::fromStdString(state.button));
  button_->setEnabled(state.buttonEnabled);
  // Setting the mark from code does not emit clicked, so this never loops back into setAutomatic.
  automatic_->setChecked(state.automatic);
  issue_->setText(QString::fromStdString(state.issue.value_or("")));
  issue_->setVisible(state.issue.has_value());
  const bool elsewhere = state.updatedElsewhere.has_value();
  elsewhere_->setText(QString::fromStdString(state.updatedElsewhere.value_or("")));
  elsewhere_->setVisible(elsewhere);
  // The sentence and these three controls are never shown together. Status and issue are not in
  // the list; they follow their own values.
  for (QWidget* control : std::initializer_list<QWidget*>{button_, automatic_, hint_})
    control->setVisible(!elsewhere);
}

}  // namespace varnex
