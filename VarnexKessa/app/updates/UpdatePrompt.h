// The small dialog of the app's own in which a check the user started ends: the release on offer
// with a choice to install it, or the news that the app is up to date. Main thread only.
#pragma once

#include <functional>

#include "VarnexKessa/app/Updater.h"

namespace varnex {

class UpdatePrompt {
 public:
  virtual ~UpdatePrompt() = default;

  // Shows `item`; `answer` is called once, on the main thread, with true to install it. It may
  // be dropped when the updater goes first.
  virtual void offer(const UpdateItem& item, std::function<void(bool install)> answer) = 0;
  // Says that no newer release exists.
  virtual void upToDate() = 0;
};

}  // namespace varnex
