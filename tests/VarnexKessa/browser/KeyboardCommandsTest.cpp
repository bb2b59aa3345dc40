// The shortcut rule: which key and modifiers give which command, and the states of the window in
// which no key is taken.
#include <gtest/gtest.h>

#include "VarnexKessa/browser/KeyboardCommands.h"

namespace varnex {
namespace {

// Calls the pure rule KeyboardCommands::commandFor with a key, its modifiers and a window state,
// without a window or events. The first test holds the state at this ready value and varies the
// keys; the second holds the keys and spoils the state.
constexpr KeyWindowState kReady{.windowActive = true, .canBrowseFiles = true};

TEST(KeyboardCommandsTest, KeysAndModifiersGiveTheirCommands) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    BrowserCommand command;
  };
  const auto ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier,
             meta = Qt::MetaModifier;
  // Shift and the keypad flag do not change a Ctrl shortcut, whereas Alt or Meta beside Ctrl turns
  // it into none. Escape clears under each modifier set listed.
  const Case cases[] = {
      {Qt::Key_A, ctrl, BrowserCommand::selectAll},
      {Qt::Key_A, ctrl | shift, BrowserCommand::selectAll},
      {Qt::Key_A, ctrl | Qt::KeypadModifier, BrowserCommand::selectAll},
      {Qt::Key_O, ctrl, BrowserCommand::open},
      {Qt::Key_Backspace, ctrl, BrowserCommand::deleteSelected},
      {Qt::Key_Delete, ctrl, BrowserCommand::deleteSelected},
      {Qt::Key_Escape, {}, BrowserCommand::clear},
      {Qt::Key_Escape, shift, BrowserCommand::clear},
      {Qt::Key_Escape, ctrl | alt | meta, BrowserCommand::clear},
      // Passed on: another modifier beside Ctrl, no Ctrl, other keys.
      {Qt::Key_A, ctrl | alt, BrowserCommand::none},
      {Qt::Key_O, ctrl | meta, BrowserCommand::none},
      {Qt::Key_Delete, ctrl | alt, BrowserCommand::none},
      {Qt::Key_A, {}, BrowserCommand::none},
      {Qt::Key_Delete, {}, BrowserCommand::none},
      {Qt::Key_Backspace, shift, BrowserCommand::none},
      {Qt::Key_B, ctrl, BrowserCommand::none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeyboardCommands::commandFor(c.key, c.modifiers, kReady), c.command)
        << "key " << c.key << " modifiers " << c.modifiers.toInt();
}

TEST(KeyboardCommandsTest, NoKeyIsTakenUnlessTheWindowIsReady) {
  // Each copy departs from the ready state in one field, so each condition is shown to be enough
  // by itself to block the keys.
  KeyWindowState inactive = kReady, modal = kReady, typing = kReady, offline = kReady;
  inactive.windowActive = false;
  modal.modalOpen = true;
  typing.typing = true;
  offline.canBrowseFiles = false;
  for (const KeyWindowState& state : {inactive, modal, typing, offline}) {
    // Both keys give a command in the ready state, clear and selectAll, so none here can come from
    // the state alone.
    EXPECT_EQ(KeyboardCommands::commandFor(Qt::Key_Escape, {}, state), BrowserCommand::none);
    EXPECT_EQ(KeyboardCommands::commandFor(Qt::Key_A, Qt::ControlModifier, state),
              BrowserCommand::none);
  }
}

}  // namespace
}  // namespace varnex
