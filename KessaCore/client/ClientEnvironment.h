// The process-wide parts a KessaClient uses: the clock, the request scheduler, the per-process
// pacing, the HTTP time-outs and the managed layout's memory budget. Tests give their own; every
// object named must outlive the clients made with it. Immutable value.
#pragma once

#include <memory>

#include "KessaCore/network/RequestScheduler.h"
#include "KessaCore/network/SharedMemoryBudget.h"
#include "KessaCore/network/TransferBudget.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"

namespace kessa {

struct ClientEnvironment {
  const Clock* clock = &Clock::system();
  RequestScheduler* scheduler = &RequestScheduler::shared();
  TransferBudget* transferBudget = &TransferBudget::shared();
  HttpTimeouts timeouts = {};
  // The memory budget of a managed client; none means the process's one for its support folder.
  std::shared_ptr<SharedMemoryBudget> memoryBudget = nullptr;
};

}  // namespace kessa
