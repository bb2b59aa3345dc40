// The model's two window-system seams bound to Qt: Confirm as the app's own alert (AlertSheet) of
// the alert's two buttons, the second one the default, over the window the user acts in
// (SheetDialog::windowInUse), and AppActivity as the application's state. Main thread only.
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
