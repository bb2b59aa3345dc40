#include "VarnexKessa/browser/KeyboardCommands.h"

namespace varnex {

BrowserCommand KeyboardCommands::commandFor(int key, Qt::KeyboardModifiers modifiers,
                                            const KeyWindowState& state) {
  if (!state.windowActive || state.modalOpen || state.typing || !state.canBrowseFiles)
    return BrowserCommand::none;
  if (key == Qt::Key_Escape) return BrowserCommand::clear;
  // Of Ctrl, Alt and Meta exactly Ctrl: Shift and the keypad flag do not matter.
  const auto chord = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (chord != Qt::ControlModifier) return BrowserCommand::none;
  switch (key) {
    case Qt::Key_A:
      return BrowserCommand::selectAll;
    case Qt::Key_O:
      return BrowserCommand::open;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      return BrowserCommand::deleteSelected;
    default:
      return BrowserCommand::none;
  }
}

}  // namespace varnex
