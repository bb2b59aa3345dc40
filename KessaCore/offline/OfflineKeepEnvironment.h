// What keeping a selection offline takes from the machine: the volume's free space, the clock
// that dates a revision, and the source of new revision names. Tests pose their own; every object
// named must outlive the keeps made with it. Immutable value.
#pragma once

#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/Uuid.h"
#include "platform/VolumeFacts.h"

namespace kessa {

struct OfflineKeepEnvironment {
  const VolumeFacts* volumes = &VolumeFacts::system();
  const Clock* clock = &Clock::system();
  // A fresh revision: the canonical text of a new random UUID.
  std::function<std::string()> newRevision = [] { return Uuid::random().text(); };
};

}  // namespace kessa
