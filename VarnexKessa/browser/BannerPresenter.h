// The browser's status banners, worked out from the model whenever it changes: on a desktop
// without a tray, once, where the status panel is (first, with or without a connection); the
// offline notice, the sign-in-again banner and the mount banner of the selected drive (above the
// toolbar, in that order, only with a connection; a drive holding another account's changes
// says so in its mount banner, which leads to them), and the saved-changes banner (below it,
// with or without one). Offline, the one offline notice says what still works and when the
// service is asked again, in place of the mount banner and of a saved-changes banner that needs
// nothing; while uploads run, the upload card stands for a saved-changes banner that needs
// nothing. Each has its symbol (or the spinner while mounting), texts, fill (calm or
// needing action) and its one button, whose act() moves its state on. Keeps no state of its own.
// Main thread only; the model must outlive it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

struct Banner {
  enum class Kind { offline, signInAgain, mount, savedChanges, statusPanel };

  Kind kind = Kind::offline;
  std::string symbol;    // empty while the spinner shows in its place
  bool spinner = false;  // mounting
  std::string title;
  std::string detail;                 // the mount banner's second line; empty elsewhere
  std::optional<std::string> button;  // none when the banner offers nothing
  bool needsAction = false;           // the orange fill, else the calm one
  int padding = 11;
  int radius = 9;

  friend bool operator==(const Banner&, const Banner&) = default;
};

class BannerPresenter {
 public:
  static constexpr const char* kOffline = "Offline";
  static constexpr const char* kOfflineDetail =
      "Files kept offline still open, and the changes you save wait on this computer until the "
      "connection is back.";
  static constexpr const char* kTryingAgain = " Trying again at ";
  static constexpr const char* kTryingAgainSoon = " Trying again in a moment.";
  static constexpr const char* kSignInAgain = "Sign in again";
  static constexpr const char* kReadyDetail = "Your drive is ready to use in other apps.";
  static constexpr const char* kMountingDetail =
      "Opening the drive. You can still browse cloud files here.";
  static constexpr const char* kNotMounted = "Not mounted";
  static constexpr const char* kNotMountedDetail =
      "Mount this location to open and save files from other apps.";
  static constexpr const char* kMount = "Mount";
  static constexpr const char* kReconnect = "Reconnect";
  static constexpr const char* kAttention = "Some saved changes need attention";
  static constexpr const char* kReview = "Review";
  static constexpr const char* kStatusPanelTitle = "The status panel is in the app menu";
  static constexpr const char* kStatusPanelDetail =
      "This desktop shows no tray icon, so Varnex Kessa keeps its status panel in the window: "
      "choose Varnex Kessa › Show Status Panel, or Status in the sidebar.";
  static constexpr const char* kGotIt = "OK";
  static constexpr const char* kOtherAccountTitle = "Saved changes of another account";

  // Writes a wall-clock time (seconds since 1970) as the user reads the time of day.
  using TimeOfDay = std::function<std::string(double)>;

  // Without `timeOfDay`, the offline notice names no time for its next try.
  explicit BannerPresenter(KessaModel& model, TimeOfDay timeOfDay = {})
      : model_(model), timeOfDay_(std::move(timeOfDay)) {}

  // The banners above the toolbar, in their order.
  std::vector<Banner> top() const;
  // The mount banner alone; none without a connection or a selected drive.
  std::optional<Banner> mount() const;
  // The saved-changes banner; none while nothing is saved on this computer.
  std::optional<Banner> savedChanges() const;
  // The banners themselves, from what they show.
  // Of the drive on show (none: no drive), with the time of the next try (none: not yet known)
  // written by `timeOfDay`.
  static Banner offlineNotice(const std::optional<std::string>& drive,
                              std::optional<double> reconnectAt, const TimeOfDay& timeOfDay);
  static Banner signInAgain();
  static Banner mountBanner(const kessa::Drive& drive, const std::string& status, bool mounted,
                            bool mountAvailable);
  static Banner savedChangesBanner(bool attention);
  static Banner statusPanelNotice();
  static Banner otherAccountBanner();

  // The banner's button (the saved-changes banner's whole card): settings for signing in again,
  // the selected drive's mount (open nothing, browse and reveal off; the saved changes for a
  // drive holding another account's), the saved changes, and the status panel notice read.
  void act(Banner::Kind kind);

 private:
  // The selected drive's saved changes are another account's.
  bool selectedHoldsOtherAccount() const;

  KessaModel& model_;
  const TimeOfDay timeOfDay_;
};

}  // namespace varnex
