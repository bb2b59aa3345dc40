// The chooser's Qt form, offscreen: the import dialog as the browser asks for it, an Import that
// takes a selected folder with a file instead of walking into the folder, a cancel, and the
// Directory-mode dialog with its labels answering the folder chosen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMetaObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "VarnexKessa/browser/view/QtFileChooser.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using Chosen = std::optional<std::vector<fs::path>>;

class QtFileChooserTest : public ::testing::Test {
 protected:
  QtFileChooserTest() {
    window_.resize(400, 300);
    window_.show();
  }
  // The dialog the chooser put up over the window.
  QFileDialog* dialog() const { return window_.findChild<QFileDialog*>(); }

  // Made before the window: Qt aborts on a widget without an application.
  QApplication& app_ = testing::browserApp();
  QWidget window_;
  QtFileChooser chooser_{&window_};
  std::optional<Chosen> answer_;
};

TEST_F(QtFileChooserTest, ImportTakesTheSelectedFolderAndFileAsTheyAre) {
  kessa::testing::TemporaryDirectory folder;
  fs::create_directories(folder.path() / "Album");
  std::ofstream(folder.path() / "notes.txt") << "x";
  chooser_.chooseImport([this](Chosen chosen) { answer_ = std::move(chosen); });

  QFileDialog* shown = dialog();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_TRUE(shown->testOption(QFileDialog::DontResolveSymlinks));
  EXPECT_EQ(shown->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(shown->labelText(QFileDialog::Accept), "Import");
  EXPECT_EQ(shown->windowModality(), Qt::WindowModal);

  shown->setDirectory(QString::fromStdString(folder.path().string()));
  auto* name = shown->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText("\"Album\" \"notes.txt\"");
  QMetaObject::invokeMethod(shown, "accept");

  ASSERT_TRUE(answer_.has_value());
  ASSERT_TRUE(answer_->has_value());
  std::vector<fs::path> chosen = **answer_;
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<fs::path>{folder.path() / "Album", folder.path() / "notes.txt"}));
}

// The Downloads folder of a home of the test's own, and the home itself when it has none.
TEST_F(QtFileChooserTest, StartsInDownloadsElseAtHome) {
  kessa::testing::TemporaryDirectory home;
  const QByteArray savedHome = qgetenv("HOME");
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QByteArray::fromStdString(home.path().string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home.path() / ".config").string()));
  const auto startsIn = [&] {
    chooser_.chooseImport([](Chosen) {});
    const fs::path start = dialog()->directory().absolutePath().toStdString();
    delete dialog();
    return start;
  };
  const fs::path atHome = startsIn();
  fs::create_directories(home.path() / "Downloads");
  const fs::path inDownloads = startsIn();
  qputenv("HOME", savedHome);
  if (savedConfig.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", savedConfig);
  }
  EXPECT_EQ(atHome, home.path());
  EXPECT_EQ(inDownloads, home.path() / "Downloads");
}

TEST_F(QtFileChooserTest, CancelAnswersNone) {
  chooser_.chooseImport([this](Chosen chosen) { answer_ = std::move(chosen); });
  ASSERT_NE(dialog(), nullptr);
  dialog()->reject();
  ASSERT_TRUE(answer_.has_value());
  EXPECT_FALSE(answer_->has_value());
}

TEST_F(QtFileChooserTest, DirectoryModeAnswersTheChosenFolder) {
  kessa::testing::TemporaryDirectory folder;
  fs::create_directories(folder.path() / "Keep");
  std::optional<std::optional<fs::path>> chosen;
  chooser_.chooseDirectory({.accept = "Save recovery copy", .message = "Choose a folder."},
                           [&](std::optional<fs::path> folder) { chosen = std::move(folder); });
  QFileDialog* shown = dialog();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->fileMode(), QFileDialog::Directory);
  EXPECT_TRUE(shown->testOption(QFileDialog::ShowDirsOnly));
  EXPECT_EQ(shown->labelText(QFileDialog::Accept), "Save recovery copy");
  EXPECT_EQ(shown->windowTitle(), "Choose a folder.");
  EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
  shown->setDirectory(QString::fromStdString(folder.path().string()));
  shown->selectFile(QString::fromStdString((folder.path() / "Keep").string()));
  QMetaObject::invokeMethod(shown, "accept");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, folder.path() / "Keep");
}

}  // namespace
}  // namespace varnex
