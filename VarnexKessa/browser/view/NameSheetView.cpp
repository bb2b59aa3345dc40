/*
 * Lets the user edit one name and save or cancel it, with NameSheetPresenter holding the name and
 * the rules. Typing goes into the presenter's name, its change calls apply(), and apply() updates
 * the save button and the error text. The field is filled once in the constructor and not written
 * by apply(), so the cursor stays put while typing.
 */
#include "VarnexKessa/browser/view/NameSheetView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

#include "VarnexKessa/account/view/SheetParts.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

NameSheetView::NameSheetView(NameSheetPresenter& sheet, QWidget* parent)
    : SheetDialog(parent),
      sheet_(sheet),
      field_(new FlatField(sheet.title())),
      error_(sheetText(QString(), Theme::font(13), Theme::current().danger)),
      cancel_(new FlatButton(NameSheetPresenter::kCancel, false)),
      save_(new FlatButton(NameSheetPresenter::kSave, true)) {
  setWindowTitle(sheet.title());
  auto* layout = sheetPanel(*this, kWidth, 20);
  layout->addWidget(sheetText(sheet.title(), Theme::font(23, QFont::Medium), Theme::current().ink));
  field_->setAccessibleName(sheet.title());
  field_->setText(QString::fromStdString(sheet.name.get()));
  layout->addWidget(field_);
  // Lets the user select the message with the mouse, for example to copy it.
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(error_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
  buttons->addStretch();
  buttons->addWidget(save_, 0, Qt::AlignVCenter);
  layout->addLayout(buttons);

  connect(cancel_, &QAbstractButton::clicked, this, [this] { sheet_.cancel(); });
  connect(save_, &QAbstractButton::clicked, this, [this] { sheet_.save(); });
  // textEdited fires only for the user's edits, not for setText(), so filling the field from code
  // does not write back to the presenter.
  connect(field_, &QLineEdit::textEdited, this,
          [this](const QString& typed) { sheet_.name.set(typed.toStdString()); });
  const auto redraw = [this](const auto&) { apply(); };
  subscriptions_.push_back(sheet_.name.subscribe(redraw));
  subscriptions_.push_back(sheet_.working.subscribe(redraw));
  subscriptions_.push_back(sheet_.error.subscribe(redraw));
  apply();
}

// The keys handled here do not reach QDialog, so Escape goes through the presenter like the
// "Cancel" button does.
void NameSheetView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      sheet_.save();  // nothing while "Save" is disabled
      return;
    case Qt::Key_Escape:
      sheet_.cancel();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

// Runs after each keystroke too, because the name is among the subscribed values; "Save" so
// follows what is typed.
void NameSheetView::apply() {
  save_->setText(sheet_.saveLabel());
  save_->setEnabled(sheet_.canSave());
  const std::optional<std::string>& failure = sheet_.error.get();
  error_->setText(QString::fromStdString(failure.value_or("")));
  error_->setVisible(failure.has_value());
}

}  // namespace varnex
