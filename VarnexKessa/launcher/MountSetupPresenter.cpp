/*
 * Waits for a fresh readiness answer before it reads mountAvailable, so closing and mounting never
 * rest on an older one.
 */
#include "VarnexKessa/launcher/MountSetupPresenter.h"

namespace varnex {

MainTask MountSetupPresenter::checkAgain(std::function<void()> close) {
  auto checked = join(model_.refreshMountReadiness());
  co_await checked;
  if (!model_.catalog.mountAvailable.get()) co_return;
  if (close) close();
  model_.mountDrive(model_.catalog.selectedDrive.get(), std::nullopt, true, false);
}

}  // namespace varnex
