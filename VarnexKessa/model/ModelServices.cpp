/*
 * Builds the two real factories, whose closures make a new object for each request. The client
 * factory keeps its own copy of the environment, while the mount factory holds only a reference to
 * its context.
 */
#include "VarnexKessa/model/ModelServices.h"

namespace varnex {

ModelServices::ClientFactory ModelServices::clientsOf(kessa::ClientEnvironment environment) {
  return [environment](const ClientRequest& request) {
    const auto location = kessa::ContentCacheLocation::managed(request.supportFolder);
    // The nullopt in both calls is the absent metrics file, not an absent binding: without a
    // binding the shorter overload is taken.
    if (request.binding) {
      return std::make_shared<kessa::KessaClient>(request.endpoint, request.token, *request.binding,
                                                  std::nullopt, request.policyFile, location,
                                                  environment);
    }
    return std::make_shared<kessa::KessaClient>(request.endpoint, request.token, std::nullopt,
                                                request.policyFile, location, environment);
  };
}

ModelServices::MountControllerFactory ModelServices::mountControllersOf(
    const MountContext& context) {
  return [&context](MountRequest request) -> std::unique_ptr<IMountController> {
    return std::make_unique<NativeMount>(context, std::move(request));
  };
}

}  // namespace varnex
