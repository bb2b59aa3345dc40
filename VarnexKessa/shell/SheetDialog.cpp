#include "VarnexKessa/shell/SheetDialog.h"

#include <QVBoxLayout>

namespace varnex {

QDialog* SheetDialog::open(QWidget* window, std::unique_ptr<QWidget> content,
                           std::function<void()> finished) {
  auto* dialog = new QDialog(window, Qt::Sheet);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content.release());
  QObject::connect(dialog, &QDialog::finished, dialog, [finished = std::move(finished)] {
    if (finished) finished();
  });
  dialog->open();
  return dialog;
}

}  // namespace varnex
