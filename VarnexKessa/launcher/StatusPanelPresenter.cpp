/*
 * Builds a complete snapshot of the status panel from the model and the import queue. Each call to
 * state() starts from an empty value and reads everything again, so nothing is cached between
 * draws. The static helpers turn counts and rates into the heights and texts that the snapshot
 * carries.
 */
#include "VarnexKessa/launcher/StatusPanelPresenter.h"

#include <algorithm>

#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/model/ModelSession.h"

namespace varnex {

double StatusPanelPresenter::driveListHeight(std::size_t drives) {
  // Without this test the gap term below would give -7 for an empty list.
  if (drives == 0) return 0;
  const double shown = static_cast<double>(std::min<std::size_t>(drives, 2));
  // Two drives give 2 * 59 + 1 * 7 = 125, and five give the same because the count is capped at
  // two.
  return shown * kDriveRowHeight + (shown - 1) * kDriveSpacing;
}

std::string StatusPanelPresenter::rateText(std::int64_t bytesPerSecond) {
  // A rate of 1024 still shows the dash; 1025 is the first one shown as a number.
  if (bytesPerSecond < kLeastShownRate) return "\u2014";
  return ByteCountText::of(bytesPerSecond) + "/s";
}

std::string StatusPanelPresenter::totalText(std::int64_t bytes) {
  return ByteCountText::of(bytes) + " this session";
}

PanelScheme StatusPanelPresenter::schemeOf(const std::string& appearance) {
  if (appearance == "System") return PanelScheme::system;
  return appearance == "Dark" ? PanelScheme::dark : PanelScheme::light;
}

StatusPanelState StatusPanelPresenter::state() const {
  StatusPanelState state;
  const ModelSession::Connection& connection = model_.session.connection.get();
  const bool connected = connection.connected;
  state.accountLine =
      !connected ? "Not signed in" : connection.accountEmail.value_or("Your cloud workspace");
  for (const kessa::ImportJob& job : imports_.jobs()) state.badge.jobs.push_back(job.state);
  state.badge.connectionAvailable = imports_.connectionAvailable();
  state.badge.connected = connected;
  state.badge.busy = model_.surfaces.busy.get();
  state.badge.saved = model_.saved.hasSavedChanges();
  state.badge.savedAttention = model_.saved.savedChangesNeedAttention();
  state.showsReview = state.badge.saved;

  const std::string openPrefix = "Open ";
  // Cuts the leading "Open" but keeps the space after it, so a drive named Work reads "Open Work
  // in File Manager". The text must have at least four characters, or substr throws.
  const std::string openSuffix = std::string(LinuxTexts::kOpenInFinder.onLinux).substr(4);
  for (const auto& [drive, status, mounted] : model_.catalog.listed.get()) {
    state.drives.push_back(StatusPanelState::DriveRow{
        .id = drive.id,
        .name = drive.name,
        .mountLine = model_.catalog.mountedPath(drive.id).value_or(status),
        .ejectable = mounted,
        .openLabel = openPrefix + drive.name + openSuffix,
        .ejectLabel = "Eject " + drive.name});
  }
  state.driveListHeight = driveListHeight(state.drives.size());
  const ModelNetwork::Traffic& traffic = model_.network.traffic.get();
  state.download = {"Download", rateText(traffic.downloadRate), totalText(traffic.receivedBytes)};
  state.upload = {"Upload", rateText(traffic.uploadRate), totalText(traffic.sentBytes)};
  // The row stays empty unless setup is required; setupCompleted then only chooses between the
  // repair and the first-time wording.
  if (model_.catalog.requiresSetup())
    state.setupRow = model_.catalog.setupCompleted.get()
                         ? std::string(LinuxTexts::kRepairFinderAccess.onLinux)
                         : std::string("Set Up Kessa");
  return state;
}

void StatusPanelPresenter::reviewSavedChanges(const std::function<void()>& openKessa) {
  // Called without a test, so openKessa must not be empty.
  openKessa();
  model_.surfaces.showSavedChanges.set(true);
}

}  // namespace varnex
