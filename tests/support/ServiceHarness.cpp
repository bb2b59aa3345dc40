#include "tests/support/ServiceHarness.h"

namespace kessa::testing {

std::unique_ptr<KessaClient> ServiceHarness::client(std::optional<ContentCacheLocation> location,
                                                    HttpTimeouts timeouts,
                                                    std::optional<std::string> token) {
  return std::make_unique<KessaClient>(
      service_.url(), token.value_or(service_.token()), std::nullopt, std::nullopt,
      std::move(location),
      KessaClient::Environment{
          .scheduler = &scheduler_, .transferBudget = &budget_, .timeouts = timeouts});
}

std::unique_ptr<KessaClient> ServiceHarness::managedClient(HttpTimeouts timeouts) {
  std::filesystem::create_directories(support());
  return client(ContentCacheLocation::managed(support()), timeouts);
}

}  // namespace kessa::testing
