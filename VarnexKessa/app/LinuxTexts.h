// The code form of docs/linux-wording.md: each text of the app whose original wording names
// what Linux does not have (the Finder, the Mac, the Keychain, ⌘ and ⇧ key glyphs), beside the
// form this build shows. Views and their tests take these texts from here; every other text
// stays as written. Immutable; safe for concurrent use.
#pragma once

#include <array>
#include <string_view>

namespace varnex {

struct LinuxText {
  std::string_view original;
  std::string_view onLinux;
};

struct LinuxTexts {
  static constexpr LinuxText kKeyringSentence{"Saved securely in your Mac’s Keychain.",
                                              "Saved securely in your keyring."};
  static constexpr LinuxText kMountReady{"Ready to connect your drives to Finder.",
                                         "Ready to connect your drives to the file manager."};
  static constexpr LinuxText kSetupHeading{"Add your drive to Finder",
                                           "Add your drive to the file manager"};
  static constexpr LinuxText kAddToFinder{"Add to Finder", "Add to the file manager"};
  static constexpr LinuxText kFinderAccessEnabled{
      "Finder access is enabled. Your files download as you open them.",
      "File manager access is enabled. Your files download as you open them."};
  // The setup window's steps when drives cannot be mounted: Linux has no settings pane of file
  // system extensions; what mounting needs here is FUSE, which the system's packages provide.
  static constexpr LinuxText kTurnOnExtension{
      "Turn on VarnexFS in System Settings to use your files in Finder.",
      "Turn on FUSE on this computer to use your files in the file manager."};
  static constexpr LinuxText kExtensionSettingsPath{"General → Login Items & Extensions",
                                                    "Install FUSE 3 (the fuse3 package)"};
  static constexpr LinuxText kExtensionCategoryPath{
      "By Category → File System Extensions → VarnexFS",
      "Let your user open /dev/fuse, then choose Check again"};
  static constexpr LinuxText kOpenInFinder{"Open in Finder", "Open in File Manager"};
  static constexpr LinuxText kShowInFinder{"Show in Finder", "Show in File Manager"};
  static constexpr LinuxText kRepairFinderAccess{"Repair Finder access",
                                                 "Repair file manager access"};
  static constexpr LinuxText kSavedOnThisMac{"Saved on this Mac", "Saved on this computer"};
  static constexpr LinuxText kOnThisMac{"On this Mac", "On this computer"};
  static constexpr LinuxText kSignedInOnThisMac{
      "Signed in on this Mac. Signing out ejects your drives.",
      "Signed in on this computer. Signing out ejects your drives."};
  static constexpr LinuxText kShortcutTaken{
      "Shift–Command–Space is in use by another app. Open Search from the menu bar.",
      "Shift+Super+Space is in use by another app. Open Search from the app's menu."};
  static constexpr LinuxText kConnectToFinder{"Connect to Finder", "Connect to the file manager"};
  static constexpr LinuxText kFollowYourMac{"Follow your Mac, or choose an appearance.",
                                            "Follow your system, or choose an appearance."};
  static constexpr LinuxText kSearchKey{"⇧⌘Space", "Shift+Super+Space"};
  static constexpr LinuxText kSettingsKey{"⌘,", "Ctrl+,"};
  static constexpr LinuxText kQuitKey{"⌘Q", "Ctrl+Q"};
  static constexpr LinuxText kLocalSearchUnavailable{
      "Mac search is unavailable. Cloud search still works.",
      "Search on this computer is unavailable. Cloud search still works."};
  static constexpr LinuxText kLocalKind{"Mac", "Computer"};
  static constexpr LinuxText kShortcutInUse{
      "This shortcut is already used by another app. Use Search from the menu bar.",
      "This shortcut is already used by another app. Use Search from the app's menu."};
  // The settings' group on the file manager's access.
  static constexpr LinuxText kFinderGroup{"Finder", "File manager"};
  static constexpr LinuxText kMountedInFinder{"Mounted in Finder", "Mounted on this computer"};
  static constexpr LinuxText kSignInToUpload{
      "Sign in again to continue uploading. Your saved changes are still on this Mac.",
      "Sign in again to continue uploading. Your saved changes are still on this computer."};
  static constexpr LinuxText kChangesWaiting{
      "Changes saved on this Mac are waiting to upload",
      "Changes saved on this computer are waiting to upload"};
  // The upload status panel's lines.
  static constexpr LinuxText kSavedNeedsAttention{"Saved on this Mac · needs attention",
                                                  "Saved on this computer · needs attention"};
  static constexpr LinuxText kSavedWaitingForCloud{
      "Saved on this Mac · waiting for cloud confirmation",
      "Saved on this computer · waiting for cloud confirmation"};
  static constexpr LinuxText kSavedReviewPending{"Saved on this Mac. Review pending changes.",
                                                 "Saved on this computer. Review pending changes."};
  // The app menu's way to the status panel, which Linux desktops show from a tray, if at all.
  static constexpr LinuxText kShowStatusPanel{"Show Menu Bar Panel", "Show Status Panel"};

  static constexpr std::array kAll = {kKeyringSentence,
                                      kMountReady,
                                      kSetupHeading,
                                      kAddToFinder,
                                      kFinderAccessEnabled,
                                      kTurnOnExtension,
                                      kOpenInFinder,
                                      kShowInFinder,
                                      kRepairFinderAccess,
                                      kSavedOnThisMac,
                                      kOnThisMac,
                                      kSignedInOnThisMac,
                                      kSearchKey,
                                      kSettingsKey,
                                      kQuitKey,
                                      kLocalSearchUnavailable,
                                      kLocalKind,
                                      kConnectToFinder,
                                      kExtensionSettingsPath,
                                      kExtensionCategoryPath,
                                      kFollowYourMac,
                                      kShortcutInUse,
                                      kFinderGroup,
                                      kMountedInFinder,
                                      kSignInToUpload,
                                      kChangesWaiting,
                                      kSavedNeedsAttention,
                                      kSavedWaitingForCloud,
                                      kSavedReviewPending,
                                      kShowStatusPanel};

  // The Linux form of `original`; `original` itself when the table does not hold it.
  static constexpr std::string_view of(std::string_view original) {
    for (const LinuxText& text : kAll)
      if (text.original == original) return text.onLinux;
    return original;
  }
};

}  // namespace varnex
