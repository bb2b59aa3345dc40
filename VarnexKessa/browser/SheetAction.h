// What the name and move sheets do with their action: await it, then ask to close on success or
// show the failure's text, and end `working` either way. The fields belong to the sheet that
// owns the returned task (and so outlive it). Main thread only.
#pragma once

#include <optional>
#include <string>

#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/browser/DriveBrowser.h"

namespace varnex {

inline MainTask runSheetAction(MainTask action, Observed<bool>& closed,
                               Observed<std::optional<std::string>>& error,
                               Observed<bool>& working) {
  std::exception_ptr failure;
  try {
    auto done = join(std::move(action));
    co_await done;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    closed.set(true);
  } else {
    error.set(DriveBrowser::description(failure));
  }
  working.set(false);
}

}  // namespace varnex
