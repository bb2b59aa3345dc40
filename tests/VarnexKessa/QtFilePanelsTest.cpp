// The file panels as QFileDialog, offscreen: what each panel shows, and the one answer it gives
// when accepted or cancelled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>

#include "VarnexKessa/QtFilePanels.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

// The one panel open now.
QFileDialog* openPanel() {
  // Stays null when no file dialog is visible, which the tests assert against before using the
  // result.
  QFileDialog* found = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
      // A second visible dialog fails the test here, because the result would no longer be certain
      // to be the panel under test.
      EXPECT_EQ(found, nullptr);
      found = dialog;
    }
  }
  return found;
}

TEST(QtFilePanelsTest, AFolderPanelAnswersOnceWithTheFolderAccepted) {
  testing::offscreenApp();
  kessa::testing::TemporaryDirectory folder;
  fs::create_directories(folder.path() / "Chosen");
  QtFilePanels panels(nullptr, /*native=*/false);
  // Records each call, so the size tells a missing or repeated answer, while an empty optional
  // inside it means a cancelled panel.
  std::vector<std::optional<fs::path>> answers;
  panels.chooseFolder({"Download here", "Choose where to save Photos.", true, folder.path()},
                      [&](std::optional<fs::path> chosen) { answers.push_back(chosen); });
  QFileDialog* dialog = openPanel();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), "Choose where to save Photos.");
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Download here");
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  // A read-only QFileDialog would not let the user make a new folder.
  EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
  EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), folder.path());
  EXPECT_TRUE(answers.empty());  // modeless: nothing until it closes
  // Picks a folder below the starting one, so a panel that merely returned where it opened would
  // fail the last check.
  dialog->selectFile(QString::fromStdString((folder.path() / "Chosen").string()));
  // QFileDialog's own accept() is protected; the public virtual one of QDialog still reaches it.
  static_cast<QDialog*>(dialog)->accept();  // through the base, as its button does
  // Lets queued work from the closing run before the answers are counted, so a late second answer
  // would show up too.
  QCoreApplication::processEvents();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], folder.path() / "Chosen");
}

TEST(QtFilePanelsTest, ASavePanelHoldsTheNameAndACancelAnswersNone) {
  testing::offscreenApp();
  kessa::testing::TemporaryDirectory folder;
  QtFilePanels panels(nullptr, /*native=*/false);
  std::vector<std::optional<fs::path>> answers;
  panels.chooseSaveLocation({"report.pdf", folder.path()},
                            [&](std::optional<fs::path> chosen) { answers.push_back(chosen); });
  QFileDialog* dialog = openPanel();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  // The suggested name is already selected inside the given folder, so accepting unchanged would
  // mean report.pdf there.
  ASSERT_EQ(dialog->selectedFiles().size(), 1);
  EXPECT_EQ(fs::path(dialog->selectedFiles().front().toStdString()), folder.path() / "report.pdf");
  dialog->reject();
  QCoreApplication::processEvents();
  ASSERT_EQ(answers.size(), 1u);
  // Cancelling still calls back, once and with no path, so a caller waiting for the panel learns
  // that it closed.
  EXPECT_EQ(answers[0], std::nullopt);
}

}  // namespace
}  // namespace varnex
