// Whether a compositing manager draws the windows, so that a window's transparent pixels show
// what is behind it. Without one, X11 shows them black. Main thread only.
#pragma once

namespace varnex {

class Compositing {
 public:
  // On X11, whether the default screen's compositing selection (_NET_WM_CM_S<n>) has an owner;
  // elsewhere (Wayland, the offscreen platform) true, as they draw transparency themselves.
  static bool running();
};

}  // namespace varnex
