/*
 * Asks the X server who owns the compositing selection of the current screen, in two round trips:
 * the selection's atom, then its owner. Every reply is allocated by xcb and freed here.
 */
#include "VarnexKessa/launcher/view/Compositing.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace varnex {

bool Compositing::running() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return true;
  // The screen DISPLAY names (":0.1" is screen 1), 0 when it names none.
  int screen = 0;
  char* host = nullptr;
  int display = 0;
  // Zero means the display text could not be parsed; host is then still null, which free accepts.
  if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
  std::free(host);
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  // The 1 means "only if it exists", so asking does not create the atom.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr);
  if (!atom) return false;
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}

}  // namespace varnex
