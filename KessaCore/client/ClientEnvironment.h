// The process-wide parts a KessaClient uses: the clock, the file system its stores reach the disk
// through, the request scheduler, the per-process pacing, the HTTP time-outs, the managed
// layout's memory budget and the volume facts its disk cache weighs free bytes with. Tests give
// their own; every object named must outlive the clients made with it. Immutable value.
#pragma once

#include <memory>

#include "KessaCore/network/RequestScheduler.h"
#include "KessaCore/network/SharedMemoryBudget.h"
#include "KessaCore/network/TransferBudget.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/VolumeFacts.h"

namespace kessa {

struct ClientEnvironment {
  const Clock* clock = &Clock::system();
  FileSystem* files = &FileSystem::real();
  RequestScheduler* scheduler = &RequestScheduler::shared();
  TransferBudget* transferBudget = &TransferBudget::shared();
  HttpTimeouts timeouts = {};
  // The memory budget of a managed client; none means the process's one for its support folder.
  std::shared_ptr<SharedMemoryBudget> memoryBudget = nullptr;
  const VolumeFacts* volumes = &VolumeFacts::system();
};

}  // namespace kessa
