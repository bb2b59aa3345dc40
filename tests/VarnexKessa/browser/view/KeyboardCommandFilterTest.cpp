// The shortcuts through the application's event filter, offscreen: they act while the browser's
// window is active, and never while a text field has the focus, a dialog is open or no
// connection is open, nor on keys sent to a popup open over the window.
#include <gtest/gtest.h>

#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "VarnexKessa/browser/view/FileAreaView.h"
#include "VarnexKessa/browser/view/KeyboardCommandFilter.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"

namespace varnex {
namespace {

using testing::entry;

class KeyboardCommandFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::browserApp();
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(&window());
    field = new QLineEdit(&window());
    area = new FileAreaView({}, {}, &window());
    layout->addWidget(field);
    layout->addWidget(area);
    area->setEntries({entry("/a.txt"), entry("/b.txt")});
    window().resize(600, 400);
    window().show();
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    filter = std::make_unique<KeyboardCommandFilter>(
        window(), [this] { return connected; },
        [this](BrowserCommand command) {
          ran.push_back(command);
          if (command == BrowserCommand::clear) area->setSelection({});
        });
  }

  // Made in SetUp, once the application exists.
  QWidget& window() { return *window_; }
  std::unique_ptr<QWidget> window_;
  QLineEdit* field = nullptr;
  FileAreaView* area = nullptr;
  std::unique_ptr<KeyboardCommandFilter> filter;
  bool connected = true;
  std::vector<BrowserCommand> ran;
};

TEST_F(KeyboardCommandFilterTest, ShortcutsRunAndShiftEscapeClears) {
  window().setFocus();
  area->setSelection({{"/a.txt"}, "/a.txt"});
  QTest::keyClick(&window(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&window(), Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(&window(), Qt::Key_Backspace, Qt::ControlModifier);
  QTest::keyClick(&window(), Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);  // passed on
  QTest::keyClick(&window(), Qt::Key_Escape, Qt::ShiftModifier);
  EXPECT_EQ(ran,
            (std::vector<BrowserCommand>{BrowserCommand::selectAll, BrowserCommand::open,
                                         BrowserCommand::deleteSelected, BrowserCommand::clear}));
  EXPECT_EQ(area->selection(), BrowserSelection{});
}

TEST_F(KeyboardCommandFilterTest, NoShortcutWhileTypingInADialogOrWithoutAConnection) {
  field->setText("draft");
  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(field->selectedText(), "draft");  // the field had the key: it selected its text
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_TRUE(ran.empty());

  window().setFocus();
  QDialog dialog(&window());
  dialog.setWindowModality(Qt::WindowModal);
  dialog.show();
  ASSERT_NE(QApplication::activeModalWidget(), nullptr);
  QTest::keyClick(&window(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&dialog, Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(ran.empty());
  dialog.hide();

  connected = false;
  QTest::keyClick(&window(), Qt::Key_Escape);
  EXPECT_TRUE(ran.empty());
  connected = true;
  QTest::keyClick(&window(), Qt::Key_Escape);
  EXPECT_EQ(ran, std::vector<BrowserCommand>{BrowserCommand::clear});
}

// A widget of a popup that keeps the keys it is sent, with their modifiers (the presses of the
// modifiers themselves left out).
class KeyTaker : public QWidget {
 public:
  KeyTaker() { setFocusPolicy(Qt::StrongFocus); }
  std::vector<QKeyCombination> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() != Qt::Key_Control) keys.push_back(event->keyCombination());
    event->accept();
  }
};

TEST_F(KeyboardCommandFilterTest, KeysSentToAPopupOverTheWindowGoOnToIt) {
  window().setFocus();
  area->setSelection({{"/a.txt"}, "/a.txt"});
  QWidget popup(nullptr, Qt::Popup);
  auto* taker = new KeyTaker;
  auto* layout = new QVBoxLayout(&popup);
  layout->addWidget(taker);
  popup.resize(200, 200);
  popup.show();
  taker->setFocus(Qt::PopupFocusReason);
  ASSERT_EQ(QApplication::activePopupWidget(), &popup);
  // A popup takes no activation: the browser's window is still the active one.
  ASSERT_TRUE(filter->state().windowActive);

  // Each would be a shortcut in the window: clear, select all, delete.
  const std::vector<QKeyCombination> sent = {
      QKeyCombination(Qt::NoModifier, Qt::Key_Escape),
      QKeyCombination(Qt::ControlModifier, Qt::Key_A),
      QKeyCombination(Qt::ControlModifier, Qt::Key_Backspace),
  };
  for (const QKeyCombination& key : sent)
    QTest::keyClick(taker, key.key(), key.keyboardModifiers());
  EXPECT_EQ(taker->keys, sent);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(area->selection(), (BrowserSelection{{"/a.txt"}, "/a.txt"}));

  // Closed, the window's own keys are shortcuts again.
  popup.hide();
  QTest::keyClick(&window(), Qt::Key_Escape);
  EXPECT_EQ(ran, std::vector<BrowserCommand>{BrowserCommand::clear});
}

}  // namespace
}  // namespace varnex
