/*
 * Chooses which banners the browser shows and what they say. top(), mount() and savedChanges()
 * read the model afresh at each call and pass plain values to the static makers, which do not look
 * at the model. act() goes the other way, turning a press into a change of the model. Nothing is
 * cached, so callers must ask again once the model has changed.
 */
#include "VarnexKessa/browser/BannerPresenter.h"

#include <algorithm>

#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/model/ModelSession.h"

namespace varnex {

namespace {

Banner banner(Banner::Kind kind, std::string symbol, std::string title) {
  // Fields not set here keep the struct's defaults: no button, the calm fill and the usual padding
  // and radius.
  Banner made;
  made.kind = kind;
  made.symbol = std::move(symbol);
  made.title = std::move(title);
  return made;
}

}  // namespace

std::vector<Banner> BannerPresenter::top() const {
  std::vector<Banner> banners;
  // Comes before the connection check, so this notice also shows without a connection.
  if (model_.surfaces.statusPanelNoticeDue.get()) banners.push_back(statusPanelNotice());
  const ModelSession::Connection& connection = model_.session.connection.get();
  if (!connection.connected) return banners;
  if (connection.offline) {
    const std::optional<kessa::Drive> drive = model_.catalog.drive();
    // The time is withheld when there is no formatter, because offlineNotice() calls the formatter
    // whenever it is given a time, and calling an empty std::function throws.
    banners.push_back(offlineNotice(drive ? std::optional(drive->name) : std::nullopt,
                                    timeOfDay_ ? connection.reconnectAt : std::nullopt,
                                    timeOfDay_));
  }
  // Stands before the offline return, so both notices can show together.
  if (connection.needsSignIn) banners.push_back(signInAgain());
  // A mounted drive is not ready to use while offline: the offline notice says what works.
  if (connection.offline) return banners;
  if (std::optional<Banner> drive = mount()) banners.push_back(std::move(*drive));
  return banners;
}

std::optional<Banner> BannerPresenter::mount() const {
  // top() has checked this already, but mount() can also be called alone.
  if (!model_.session.connection.get().connected) return std::nullopt;
  const std::optional<ModelCatalog::DriveMount>& drive = model_.catalog.selected.get();
  if (!drive) return std::nullopt;
  // A drive that is already mounted keeps its ordinary banner, whoever its saved changes belong
  // to.
  if (!drive->mounted && selectedHoldsOtherAccount()) return otherAccountBanner();
  return mountBanner(drive->drive, drive->status, drive->mounted,
                     model_.catalog.mountAvailable.get());
}

std::optional<Banner> BannerPresenter::savedChanges() const {
  if (!model_.saved.hasSavedChanges()) return std::nullopt;
  const bool attention = model_.saved.savedChangesNeedAttention();
  // Offline, changes waiting is what the offline notice says already; while they upload, the
  // upload card says it, with how far they got.
  const ModelSession::Connection& connection = model_.session.connection.get();
  // Being connected is part of the test because top() gives no offline notice without a
  // connection; this banner must then speak for itself. Changes that need attention pass both this
  // test and the next.
  if (!attention && connection.connected && connection.offline) return std::nullopt;
  const std::vector<kessa::FileSyncActivity::Item>& uploads = model_.network.fileSyncItems.get();
  if (!attention && connection.connected &&
      std::any_of(uploads.begin(), uploads.end(), [](const auto& item) { return item.active; }))
    return std::nullopt;
  return savedChangesBanner(attention);
}

bool BannerPresenter::selectedHoldsOtherAccount() const {
  const kessa::SavedDriveChanges* entry = model_.saved.entry(model_.catalog.selectedDrive.get());
  return entry && ModelSavedChanges::ofAnotherAccount(*entry);
}

Banner BannerPresenter::statusPanelNotice() {
  Banner notice = banner(Banner::Kind::statusPanel, "externaldrive", kStatusPanelTitle);
  notice.detail = kStatusPanelDetail;
  notice.button = kGotIt;
  return notice;
}

Banner BannerPresenter::otherAccountBanner() {
  // Takes the mount kind because it stands in the mount banner's place; act() tells the two apart
  // by asking selectedHoldsOtherAccount() again.
  Banner other = banner(Banner::Kind::mount, "exclamationmark.circle", kOtherAccountTitle);
  other.detail = KessaModel::kOtherAccountChanges;
  other.button = kReview;
  other.needsAction = true;
  return other;
}

Banner BannerPresenter::offlineNotice(const std::optional<std::string>& drive,
                                      std::optional<double> reconnectAt,
                                      const TimeOfDay& timeOfDay) {
  Banner offline = banner(Banner::Kind::offline, "wifi.slash",
                          drive ? "\u201c" + *drive + "\u201d is offline" : kOffline);
  offline.detail = kOfflineDetail;
  // Both endings start with a space, since they continue the detail's last sentence. `timeOfDay`
  // must be callable whenever `reconnectAt` is set.
  offline.detail += reconnectAt ? kTryingAgain + timeOfDay(*reconnectAt) + "." : kTryingAgainSoon;
  return offline;
}

Banner BannerPresenter::signInAgain() {
  Banner signIn = banner(Banner::Kind::signInAgain, "person.crop.circle.badge.exclamationmark",
                         std::string(LinuxTexts::kSignInToUpload.onLinux));
  signIn.button = kSignInAgain;
  signIn.needsAction = true;
  return signIn;
}

Banner BannerPresenter::mountBanner(const kessa::Drive& drive, const std::string& status,
                                    bool mounted, bool mountAvailable) {
  // Up in the mount table is mounted, though the model's poll may not have recorded it yet.
  const bool mounting = !mounted && status == ModelCatalog::kMounting;
  Banner mount = banner(Banner::Kind::mount, "", "");
  // Mounting counts as needing action too, so the fill turns calm only once the drive is mounted.
  mount.needsAction = !mounted;
  if (mounted) {
    mount.title = std::string(LinuxTexts::kMountedInFinder.onLinux);
    mount.detail = kReadyDetail;
  } else if (mounting) {
    mount.title = "Mounting " + drive.name + "\u2026";
    mount.detail = kMountingDetail;
  } else {
    mount.title = kNotMounted;
    // The catalog's kNotMounted is a status to compare with, while this class's constant of that
    // name is the title. Any other status, apart from kMounting, is shown to the user word for
    // word.
    mount.detail = status == ModelCatalog::kNotMounted ? kNotMountedDetail : status;
  }
  if (mounting) {
    mount.spinner = true;
  } else {
    mount.symbol =
        mounted ? "externaldrive.badge.checkmark" : "externaldrive.badge.exclamationmark";
  }
  // Both labels lead to the same act(): the choice changes the wording, not what the press does.
  if (!mounting && !mounted) mount.button = mountAvailable ? kMount : kReconnect;
  return mount;
}

Banner BannerPresenter::savedChangesBanner(bool attention) {
  // needsAction stays false even when attention is needed; the symbol and title alone carry the
  // difference.
  Banner saved = banner(
      Banner::Kind::savedChanges, attention ? "exclamationmark.circle" : "arrow.up.circle",
      attention ? std::string(kAttention) : std::string(LinuxTexts::kChangesWaiting.onLinux));
  saved.button = kReview;
  saved.padding = 13;
  saved.radius = 10;
  return saved;
}

void BannerPresenter::act(Banner::Kind kind) {
  switch (kind) {
    case Banner::Kind::signInAgain:
      model_.surfaces.showSettings.set(true);
      return;
    case Banner::Kind::mount:
      // Decided from the model at the time of the press, which may have moved on since the banner
      // was drawn. If the selected drive has gone by then, nothing happens.
      if (selectedHoldsOtherAccount()) {
        model_.surfaces.showSavedChanges.set(true);
      } else if (const std::optional<kessa::Drive> drive = model_.catalog.drive()) {
        model_.mountDrive(drive->id, std::nullopt, false, false);
      }
      return;
    case Banner::Kind::savedChanges:
      model_.surfaces.showSavedChanges.set(true);
      return;
    case Banner::Kind::statusPanel:
      model_.acknowledgeStatusPanelNotice();
      return;
    // This notice has no button; the case keeps the switch complete without a default, so a
    // compiler can warn about a new kind.
    case Banner::Kind::offline:
      return;
  }
}

}  // namespace varnex
