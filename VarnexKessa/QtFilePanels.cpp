/*
 * Builds a QFileDialog for a folder or a save location and passes it to open(), which sets what
 * both share, shows it without blocking and turns its finished signal into the answer. The
 * callback lives in the connection made on the dialog, so it goes when the dialog does.
 */
#include "VarnexKessa/QtFilePanels.h"

namespace varnex {

void QtFilePanels::chooseFolder(FolderPanel panel, Done done) {
  auto* dialog = new QFileDialog(parent_, QString::fromStdString(panel.message));
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  // Read-only is how the dialog withholds its "New folder" action.
  dialog->setOption(QFileDialog::ReadOnly, !panel.canCreateFolders);
  dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(panel.prompt));
  open(dialog, panel.start, std::move(done));
}

void QtFilePanels::chooseSaveLocation(SavePanel panel, Done done) {
  auto* dialog = new QFileDialog(parent_);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // Set here, before the name is selected, and open() is then given no start, so the folder does
  // not change after selectFile.
  if (panel.start) dialog->setDirectory(QString::fromStdString(panel.start->string()));
  dialog->selectFile(QString::fromStdString(panel.name));
  open(dialog, std::nullopt, std::move(done));
}

void QtFilePanels::open(QFileDialog* dialog, const std::optional<std::filesystem::path>& start,
                        Done done) {
  dialog->setOption(QFileDialog::DontUseNativeDialog, !native_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (start) dialog->setDirectory(QString::fromStdString(start->string()));
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [dialog, done = std::move(done)](int result) {
                     const QStringList chosen = dialog->selectedFiles();
                     // Acceptance alone is not enough: a count other than one also answers none,
                     // so front() is not read from an empty list.
                     if (result != QDialog::Accepted || chosen.size() != 1) {
                       done(std::nullopt);
                       return;
                     }
                     done(std::filesystem::path(chosen.front().toStdString()));
                   });
  dialog->open();
}

}  // namespace varnex
