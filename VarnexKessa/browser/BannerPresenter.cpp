#include "VarnexKessa/browser/BannerPresenter.h"

#include "VarnexKessa/app/LinuxTexts.h"

namespace varnex {

namespace {

Banner banner(Banner::Kind kind, std::string symbol, std::string title) {
  Banner made;
  made.kind = kind;
  made.symbol = std::move(symbol);
  made.title = std::move(title);
  return made;
}

}  // namespace

std::vector<Banner> BannerPresenter::top() const {
  std::vector<Banner> banners;
  if (model_.statusItemMissing.get() && !model_.statusPanelNoticeShown.get())
    banners.push_back(statusPanelNotice());
  if (!model_.client.get()) return banners;
  if (model_.offline.get()) banners.push_back(offlineNotice());
  if (model_.needsSignIn.get()) banners.push_back(signInAgain());
  if (std::optional<Banner> drive = mount()) banners.push_back(std::move(*drive));
  return banners;
}

std::optional<Banner> BannerPresenter::mount() const {
  if (!model_.client.get()) return std::nullopt;
  const std::optional<kessa::Drive> drive = model_.drive();
  if (!drive) return std::nullopt;
  if (!model_.isMounted(drive->id) && selectedHoldsOtherAccount()) return otherAccountBanner();
  return mountBanner(*drive, model_.mountStatus(drive->id), model_.isMounted(drive->id),
                     model_.mountAvailable.get());
}

std::optional<Banner> BannerPresenter::savedChanges() const {
  if (!model_.hasSavedChanges()) return std::nullopt;
  return savedChangesBanner(model_.savedChangesNeedAttention());
}

bool BannerPresenter::selectedHoldsOtherAccount() const {
  for (const kessa::SavedDriveChanges& entry : model_.savedChanges.get())
    if (entry.id == model_.selectedDrive.get() && KessaModel::ofAnotherAccount(entry)) return true;
  return false;
}

Banner BannerPresenter::statusPanelNotice() {
  Banner notice = banner(Banner::Kind::statusPanel, "externaldrive", kStatusPanelTitle);
  notice.detail = kStatusPanelDetail;
  notice.button = kGotIt;
  return notice;
}

Banner BannerPresenter::otherAccountBanner() {
  Banner other = banner(Banner::Kind::mount, "exclamationmark.circle", kOtherAccountTitle);
  other.detail = KessaModel::kOtherAccountChanges;
  other.button = kReview;
  other.needsAction = true;
  return other;
}

Banner BannerPresenter::offlineNotice() {
  return banner(Banner::Kind::offline, "wifi.slash", kOffline);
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
  const bool mounting = status == KessaModel::kMounting;
  Banner mount = banner(Banner::Kind::mount, "", "");
  mount.needsAction = !mounted;
  if (mounted) {
    mount.title = std::string(LinuxTexts::kMountedInFinder.onLinux);
    mount.detail = kReadyDetail;
  } else if (mounting) {
    mount.title = "Mounting " + drive.name + "\u2026";
    mount.detail = kMountingDetail;
  } else {
    mount.title = kNotMounted;
    mount.detail = status == KessaModel::kNotMounted ? kNotMountedDetail : status;
  }
  if (mounting) {
    mount.spinner = true;
  } else {
    mount.symbol =
        mounted ? "externaldrive.badge.checkmark" : "externaldrive.badge.exclamationmark";
  }
  if (!mounting && !mounted) mount.button = mountAvailable ? kMount : kReconnect;
  return mount;
}

Banner BannerPresenter::savedChangesBanner(bool attention) {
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
      model_.showSettings.set(true);
      return;
    case Banner::Kind::mount:
      if (selectedHoldsOtherAccount()) {
        model_.showSavedChanges.set(true);
      } else if (const std::optional<kessa::Drive> drive = model_.drive()) {
        model_.mountDrive(drive->id, std::nullopt, false, false);
      }
      return;
    case Banner::Kind::savedChanges:
      model_.showSavedChanges.set(true);
      return;
    case Banner::Kind::statusPanel:
      model_.acknowledgeStatusPanelNotice();
      return;
    case Banner::Kind::offline:
      return;
  }
}

}  // namespace varnex
