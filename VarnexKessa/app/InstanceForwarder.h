// The later start's end of the instance hand-off (docs/instance-hand-off.md): sends one message
// to the running app and waits for its answer. Stateless; safe for concurrent use.
#pragma once

#include <filesystem>

#include "VarnexKessa/app/InstanceMessage.h"

namespace varnex {

class InstanceForwarder {
 public:
  // Sends `message` to the app listening in `folder` (retrying a socket not there yet, as while
  // the first instance starts) and waits for its "ok". True once answered; false when nothing
  // answers within `seconds`, or the app refused the message. Never throws.
  static bool forward(const std::filesystem::path& folder, const InstanceMessage& message,
                      double seconds = 10);
};

}  // namespace varnex
