// A modal alert of two buttons; the second confirms. Bound to the app's dialogs by the shell;
// main thread only.
#pragma once

#include <string>

namespace varnex {

struct Alert {
  std::string message;
  std::string information;
  std::string firstButton;
  std::string secondButton;

  friend bool operator==(const Alert&, const Alert&) = default;
};

class Confirm {
 public:
  virtual ~Confirm() = default;

  // Shows `alert` and returns true only when the user chose its second button.
  virtual bool confirm(const Alert& alert) = 0;
};

}  // namespace varnex
