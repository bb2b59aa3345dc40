// The model's two window-system seams bound to Qt: Confirm as a modal message box of the alert's
// two buttons (the second one the default), and AppActivity as the application's state. Main
// thread only.
#pragma once

#include "VarnexKessa/model/AppActivity.h"
#include "VarnexKessa/model/Confirm.h"

namespace varnex {

class QtConfirm final : public Confirm {
 public:
  bool confirm(const Alert& alert) override;
};

class QtAppActivity final : public AppActivity {
 public:
  bool isActive() const override;
};

}  // namespace varnex
