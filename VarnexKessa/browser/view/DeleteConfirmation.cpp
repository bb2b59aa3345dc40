#include "VarnexKessa/browser/view/DeleteConfirmation.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

#include "VarnexKessa/account/view/SheetParts.h"
#include "VarnexKessa/browser/BrowserTexts.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

DeleteConfirmation::DeleteConfirmation(QWidget& window,
                                       const std::vector<kessa::FileEntry>& entries)
    : QDialog(&window, Qt::Sheet),
      question_(sheetText(QString::fromStdString(BrowserTexts::deleteQuestion(entries)),
                          Theme::font(17, QFont::Medium), Theme::current().ink)),
      detail_(sheetText(QString::fromStdString(BrowserTexts::deleteDetail(entries)),
                        Theme::font(13), Theme::current().muted)),
      cancel_(new FlatButton("Cancel", false)),
      delete_(new FlatButton("Delete", true)) {
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(question_->text());
  auto* layout = sheetPanel(*this, kWidth, 12);
  layout->addWidget(question_);
  layout->addWidget(detail_);
  layout->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
  buttons->addWidget(delete_, 0, Qt::AlignVCenter);
  layout->addLayout(buttons);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(delete_, &QAbstractButton::clicked, this, &QDialog::accept);
  cancel_->setFocus();
}

DeleteConfirmation* DeleteConfirmation::ask(QWidget& window,
                                            const std::vector<kessa::FileEntry>& entries,
                                            std::function<void()> confirmed) {
  auto* sheet = new DeleteConfirmation(window, entries);
  connect(sheet, &QDialog::accepted, sheet, [confirmed = std::move(confirmed)] {
    if (confirmed) confirmed();
  });
  sheet->open();
  return sheet;
}

QString DeleteConfirmation::question() const { return question_->text(); }
QString DeleteConfirmation::detail() const { return detail_->text(); }

void DeleteConfirmation::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      // "Cancel" is the default: nothing is removed by a key pressed out of habit.
      reject();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace varnex
