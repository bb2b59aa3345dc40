/*
 * Wires each client to the harness's own scheduler, transfer budget, memory budget and volumes.
 * managedClient() only chooses the cache location and leaves the rest to client().
 */
#include "tests/support/ServiceHarness.h"

namespace kessa::testing {

std::unique_ptr<KessaClient> ServiceHarness::client(std::optional<ContentCacheLocation> location,
                                                    HttpTimeouts timeouts,
                                                    std::optional<std::string> token,
                                                    std::optional<std::string> endpoint) {
  // The scheduler, transfer budget and volumes go in as pointers to members of this harness.
  // Asking for the memory budget also creates the support folder, even for a client without a
  // cache location.
  return std::make_unique<KessaClient>(endpoint.value_or(service_.url()),
                                       token.value_or(service_.token()), std::nullopt, std::nullopt,
                                       std::move(location),
                                       KessaClient::Environment{.scheduler = &scheduler_,
                                                                .transferBudget = &budget_,
                                                                .timeouts = timeouts,
                                                                .memoryBudget = memoryBudget(),
                                                                .volumes = &volumes_});
}

std::shared_ptr<SharedMemoryBudget> ServiceHarness::memoryBudget() {
  // Made at the first call and kept, so later clients get the same budget. Nothing locks this
  // check, so clients are to be made from one thread.
  if (!memoryBudget_) {
    std::filesystem::create_directories(support());
    memoryBudget_ = SharedMemoryBudget::create(support(), pressure_.source());
  }
  return memoryBudget_;
}

std::unique_ptr<KessaClient> ServiceHarness::managedClient(HttpTimeouts timeouts,
                                                           std::optional<std::string> endpoint) {
  // An existing folder is no error, so several managed clients can be made in turn over the same
  // support folder.
  std::filesystem::create_directories(support());
  return client(ContentCacheLocation::managed(support()), timeouts, std::nullopt,
                std::move(endpoint));
}

}  // namespace kessa::testing
