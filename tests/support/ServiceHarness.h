// The service double with a support folder and clients made for it. Each harness gives its
// clients their own request scheduler and pacing, so tests never share slots, and a memory budget
// that hears no pressure, so the machine's load never empties a memory cache under a test. Clients
// must be destroyed before their harness. One thread sets it up; the clients are safe for
// concurrent use. Its clients see every volume roomy (RoomyVolumes), so the machine's free disk
// never decides what their disk caches keep.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/client/KessaClient.h"
#include "KessaCore/network/RequestScheduler.h"
#include "KessaCore/network/TransferBudget.h"
#include "platform/HttpClient.h"
#include "tests/service/TestService.h"
#include "tests/support/ManualMemoryPressure.h"
#include "tests/support/RoomyVolumes.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa::testing {

class ServiceHarness {
 public:
  TestService& service() { return service_; }
  RequestScheduler& scheduler() { return scheduler_; }
  // A private folder for support folders and files of the test.
  const std::filesystem::path& folder() const { return folder_.path(); }
  // folder()/"Support": the support folder of managed clients.
  std::filesystem::path support() const { return folder_ / "Support"; }

  // A client of the service with `token` (the service's own when absent), or of `endpoint`
  // instead of the service (a port where nothing listens, say).
  std::unique_ptr<KessaClient> client(std::optional<ContentCacheLocation> location = std::nullopt,
                                      HttpTimeouts timeouts = {},
                                      std::optional<std::string> token = std::nullopt,
                                      std::optional<std::string> endpoint = std::nullopt);
  // A client whose cache location is the managed one in support().
  std::unique_ptr<KessaClient> managedClient(HttpTimeouts timeouts = {},
                                             std::optional<std::string> endpoint = std::nullopt);
  // The memory budget of support() that every managed client of this harness shares.
  std::shared_ptr<SharedMemoryBudget> memoryBudget();
  // The pressure notices that budget hears, posted by hand.
  ManualMemoryPressure& memoryPressure() { return pressure_; }

 private:
  TemporaryDirectory folder_;
  TestService service_;
  RequestScheduler scheduler_;
  TransferBudget budget_;
  ManualMemoryPressure pressure_;
  RoomyVolumes volumes_;
  std::shared_ptr<SharedMemoryBudget> memoryBudget_;
};

}  // namespace kessa::testing
