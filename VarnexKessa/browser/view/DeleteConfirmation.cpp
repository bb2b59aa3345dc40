#include "VarnexKessa/browser/view/DeleteConfirmation.h"

#include <QPushButton>

#include "VarnexKessa/browser/view/BrowserTexts.h"
#include "VarnexKessa/browser/view/ThemedMenu.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

QMessageBox* DeleteConfirmation::ask(QWidget& window, const std::vector<std::string>& names,
                                     std::function<void()> confirmed) {
  auto* box = new QMessageBox(&window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::NoIcon);
  box->setPalette(ThemedMenu::palette());
  box->setText(QString::fromStdString(BrowserTexts::deleteQuestion(names)));
  box->setInformativeText(BrowserTexts::kDeleteDetail);
  QPushButton* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
  QPushButton* remove = box->addButton("Delete", QMessageBox::DestructiveRole);
  QPalette danger = remove->palette();
  danger.setColor(QPalette::ButtonText, Theme::current().danger);
  remove->setPalette(danger);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  QObject::connect(box, &QMessageBox::buttonClicked, box,
                   [remove, confirmed = std::move(confirmed)](QAbstractButton* clicked) {
                     if (clicked == remove && confirmed) confirmed();
                   });
  box->open();
  return box;
}

}  // namespace varnex
