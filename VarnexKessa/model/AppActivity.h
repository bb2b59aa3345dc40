// Whether the app is the user's active application now (its window has the focus); the polling
// loop checks more often then. Bound to the shell's window state; main thread only.
#pragma once

namespace varnex {

class AppActivity {
 public:
  virtual ~AppActivity() = default;

  virtual bool isActive() const = 0;
};

}  // namespace varnex
