/*
 * Asks the user for items to import or for one folder, without blocking the caller. Each method
 * creates a dialog, runs prepare() on it, sets its mode and texts, connects the answer and opens
 * it. The answer comes later through the callback: the chosen paths, or std::nullopt when the user
 * cancels.
 */
#include "VarnexKessa/browser/view/QtFileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

namespace varnex {

namespace {

// QFileDialog's ExistingFiles accept walks into a selected folder; this one takes the selected
// items as they are, folders included, when every one of them exists.
class ImportDialog final : public QFileDialog {
 public:
  explicit ImportDialog(QWidget* parent) : QFileDialog(parent) {}

  // Filled only when accept() below takes the selection itself; otherwise it stays empty.
  QStringList chosen;

  void accept() override {
    const QStringList files = selectedFiles();
    // The empty test is needed because all_of is true for an empty list. Selecting a file and a
    // folder that both exist accepts the two as they are; one missing name hands the decision to
    // QFileDialog.
    const bool allExist = !files.isEmpty() &&
                          std::all_of(files.begin(), files.end(),
                                      [](const QString& file) { return QFileInfo::exists(file); });
    if (!allExist) {
      QFileDialog::accept();
      return;
    }
    chosen = files;
    // Calls QDialog's accept directly, passing over QFileDialog's, which would enter the folder.
    QDialog::accept();
  }
};

// Both dialogs' common set-up.
void prepare(QFileDialog& dialog) {
  // Qt wants this option set before other properties, hence prepare() comes first in both methods.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::DontResolveSymlinks, true);
  // Without a Downloads folder the dialog would start in the process's working folder.
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  dialog.setDirectory(QFileInfo(downloads).isDir() ? downloads : QDir::homePath());
  dialog.setWindowModality(Qt::WindowModal);
  // The deletion waits for the event loop, so the finished handlers can still read the dialog.
  dialog.setAttribute(Qt::WA_DeleteOnClose);
}

}  // namespace

void QtFileChooser::chooseImport(Done done) {
  // window_ is a QPointer: once the window is destroyed it reads as null, and the dialog opens
  // without a parent.
  auto* dialog = new ImportDialog(window_);
  prepare(*dialog);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setLabelText(QFileDialog::Accept, "Import");
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [dialog, done = std::move(done)](int result) {
                     if (result != QDialog::Accepted) {
                       done(std::nullopt);
                       return;
                     }
                     // An empty `chosen` means QFileDialog's own accept closed the dialog, so its
                     // selection counts.
                     const QStringList files =
                         dialog->chosen.isEmpty() ? dialog->selectedFiles() : dialog->chosen;
                     std::vector<std::filesystem::path> paths;
                     for (const QString& file : files) paths.emplace_back(file.toStdString());
                     done(std::move(paths));
                   });
  // Returns at once, which is why the callback is moved into the handler.
  dialog->open();
}

void QtFileChooser::chooseDirectory(DirectoryRequest request, DirectoryDone done) {
  auto* dialog = new QFileDialog(window_);
  prepare(*dialog);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.accept));
  dialog->setWindowTitle(QString::fromStdString(request.message));
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [dialog, done = std::move(done)](int result) {
                     const QStringList chosen = dialog->selectedFiles();
                     // The empty test also guards front(), which needs at least one element.
                     if (result != QDialog::Accepted || chosen.isEmpty()) {
                       done(std::nullopt);
                       return;
                     }
                     done(std::filesystem::path(chosen.front().toStdString()));
                   });
  dialog->open();
}

}  // namespace varnex
