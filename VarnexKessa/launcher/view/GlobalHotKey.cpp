/*
 * Grabs the shortcut on the X root window and turns its key presses into calls of pressed_.
 * registerShortcut stores the keycode and root window that nativeEventFilter compares with and
 * release ungrabs. The flag grabbed_ guards both ends: a second registration returns at once, and
 * release does nothing without a grab.
 */
#include "VarnexKessa/launcher/view/GlobalHotKey.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QGuiApplication>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

namespace {

constexpr std::uint32_t kSpaceKeysym = 0x20;                               // XK_space
constexpr std::uint16_t kModifiers = XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT;  // Super and Shift
// CapsLock (Lock) and NumLock (Mod2 in every common keymap): the grab holds with either on.
constexpr std::initializer_list<int> kLockVariants = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                      XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

xcb_connection_t* connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

GlobalHotKey::GlobalHotKey(MainExecutor& executor, std::function<void()> pressed,
                           Environment environment)
    : executor_(executor), pressed_(std::move(pressed)), environment_(std::move(environment)) {
  // An empty Environment falls back to getenv, with an unset variable given as nullopt rather than
  // as an empty text.
  if (!environment_)
    environment_ = [](const std::string& name) -> std::optional<std::string> {
      const char* value = std::getenv(name.c_str());
      return value ? std::optional<std::string>(value) : std::nullopt;
    };
}

GlobalHotKey::~GlobalHotKey() { release(); }

bool GlobalHotKey::waylandSession(const Environment& environment) {
  const auto display = environment("WAYLAND_DISPLAY");
  const auto session = environment("XDG_SESSION_TYPE");
  // Either sign is enough, but an empty WAYLAND_DISPLAY does not count as one.
  return (display && !display->empty()) || (session && *session == "wayland");
}

GlobalHotKey::Outcome GlobalHotKey::registerShortcut() {
  if (grabbed_) return Outcome::registered;
  // Tested before the connection, because under XWayland a connection exists and the grab could
  // succeed without being global.
  if (waylandSession(environment_)) return Outcome::unavailable;
  xcb_connection_t* c = connection();
  if (!c) return Outcome::unavailable;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
      xcb_key_symbols_alloc(c), &xcb_key_symbols_free);
  if (!symbols) return Outcome::unavailable;
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
      xcb_key_symbols_get_keycode(symbols.get(), kSpaceKeysym), &std::free);
  // Key grabs work on keycodes, so a keymap that has no key for the space keysym leaves nothing to
  // grab.
  if (!codes || codes.get()[0] == XCB_NO_SYMBOL) return Outcome::unavailable;
  keycode_ = codes.get()[0];

  bool refused = false;
  for (int lock : kLockVariants) {
    // The checked form lets xcb_request_check wait for this grab's own result, instead of the
    // error turning up later in the event queue.
    const xcb_void_cookie_t cookie =
        xcb_grab_key_checked(c, 1, root_, static_cast<std::uint16_t>(kModifiers | lock), keycode_,
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
      refused = true;  // BadAccess: another client holds the combination
      std::free(error);
    }
  }
  // Set even when a variant was refused, since release() returns early without it and the variants
  // that did succeed would stay grabbed.
  grabbed_ = true;
  if (refused) {
    release();
    return Outcome::taken;
  }
  QCoreApplication::instance()->installNativeEventFilter(this);
  return Outcome::registered;
}

void GlobalHotKey::release() {
  if (!grabbed_) return;
  grabbed_ = false;
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  if (xcb_connection_t* c = connection()) {
    // Only this client's grabs go; another client's stay as they are.
    for (int lock : kLockVariants)
      xcb_ungrab_key(c, keycode_, root_, static_cast<std::uint16_t>(kModifiers | lock));
    // Ungrab requests are only buffered until the flush sends them.
    xcb_flush(c);
  }
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t" || !message) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The mask drops the top bit, which marks events sent by another client, and leaves the event
  // type.
  if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
  const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
  // The app's own windows see ordinary key presses too: only the grab's, on the root window.
  if (key->detail != keycode_ || key->event != root_) return false;
  // Additional bits are allowed so that the locks do not matter: Super+Shift is 0x41, and with
  // CapsLock the state 0x43 still masks to 0x41.
  if ((key->state & kModifiers) != kModifiers) return false;
  ViewParts::later(executor_, *this, [this] {
    if (pressed_) pressed_();
  });
  // True tells Qt that the event is dealt with, so it goes no further.
  return true;
}

}  // namespace varnex
