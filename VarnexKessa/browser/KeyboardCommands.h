// The drive browser's window-wide shortcuts as a pure function: a key press, its modifiers and the
// state of the window give the command to run, or none (the key then goes on to its widget).
// Ctrl stands for the Command key, Alt for Option and Meta (Super) for Control. Stateless; safe for
// concurrent use.
//
//   Ctrl+A                      selectAll      (Shift does not matter; Alt or Meta held: none)
//   Ctrl+O                      open
//   Ctrl+Backspace, Ctrl+Delete deleteSelected (the caller confirms first)
//   Escape, any modifiers       clear
#pragma once

#include <QtCore/qnamespace.h>

namespace varnex {

enum class BrowserCommand { none, selectAll, open, deleteSelected, clear };

// What decides whether the browser may take a key at all.
struct KeyWindowState {
  bool windowActive = false;    // the browser's window is the active window
  bool modalOpen = false;       // a dialog or sheet is up
  bool typing = false;          // a text field or editor has the focus
  bool canBrowseFiles = false;  // a connection is open
};

class KeyboardCommands {
 public:
  // The command of `key` (a Qt::Key) with `modifiers` in `state`; none unless the window is
  // active, nothing modal is open, no text field has the focus and a connection is open.
  static BrowserCommand commandFor(int key, Qt::KeyboardModifiers modifiers,
                                   const KeyWindowState& state);
};

}  // namespace varnex
