/*
 * Builds a modal alert from two labels and a row of buttons, and reports the button that closed it
 * as an index. A click stores its index in chosen_ before accept() ends the exec() loop that ask()
 * waits in, so ask() can return chosen_ straight away. Return goes through the default button's
 * click() and so takes the same path, while Escape ends the loop through reject() without touching
 * chosen_.
 */
#include "VarnexKessa/shell/AlertSheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

AlertSheet::AlertSheet(QWidget* window, const QString& message, const QString& information,
                       const std::vector<QString>& buttons, std::size_t defaultButton)
    : SheetDialog(window),
      message_(ViewParts::label(message, Theme::font(17, QFont::Medium), Theme::current().ink)),
      information_(ViewParts::label(information, Theme::font(13), Theme::current().muted)),
      default_(defaultButton) {
  setWindowTitle(message);
  setFixedWidth(kWidth);
  ViewParts::fill(*this, Theme::current().panel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(12);
  for (QLabel* label : {message_, information_}) {
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
  }
  information_->setVisible(!information.isEmpty());
  layout->addSpacing(8);
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (std::size_t index = 0; index < buttons.size(); ++index) {
    // The last button alone is primary: of three, index 2 gives 2 + 1 == 3.
    auto* button = new FlatButton(buttons[index], index + 1 == buttons.size());
    row->addWidget(button, 0, Qt::AlignVCenter);
    buttons_.push_back(button);
    connect(button, &QAbstractButton::clicked, this, [this, index] {
      chosen_ = index;
      accept();
    });
  }
  layout->addLayout(row);
  // A default index past the last button is tolerated: no button is given the focus here, and
  // Return then does nothing.
  if (default_ < buttons_.size()) buttons_[default_]->setFocus();
}

QString AlertSheet::message() const { return message_->text(); }
QString AlertSheet::information() const { return information_->text(); }

void AlertSheet::setInformation(const QString& information) {
  information_->setText(information);
  information_->setVisible(!information.isEmpty());
}

std::optional<std::size_t> AlertSheet::ask() {
  exec();
  return chosen_;
}

void AlertSheet::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (default_ < buttons_.size()) buttons_[default_]->click();
      return;
    case Qt::Key_Escape:
      reject();
      return;
    default:
      SheetDialog::keyPressEvent(event);
  }
}

}  // namespace varnex
