// The process-wide parts a KessaClient uses: the clock, the request scheduler, the per-process
// pacing and the HTTP time-outs. Tests give their own; every object named must outlive the
// clients made with it. Immutable value.
#pragma once

#include "KessaCore/client/network/RequestScheduler.h"
#include "KessaCore/client/network/TransferBudget.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"

namespace kessa {

struct ClientEnvironment {
  const Clock* clock = &Clock::system();
  RequestScheduler* scheduler = &RequestScheduler::shared();
  TransferBudget* transferBudget = &TransferBudget::shared();
  HttpTimeouts timeouts = {};
};

}  // namespace kessa
