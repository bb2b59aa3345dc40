// The logic of the settings window's Advanced page, without Qt: from the model's figures (Facts)
// the texts, choices and enabled states of its groups, in page order: the cache (usage, clearing,
// the size limit and the folder), the offline copies, the access keys, the saved changes, the
// network policy, the search shortcut, the file manager's setup and this session's traffic. The
// view applies them and calls the model; nothing here keeps state. Stateless; safe for concurrent
// use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KessaCore/caches/ContentCacheSettings.h"
#include "KessaCore/caches/ContentCacheUsage.h"
#include "KessaCore/network/NetworkPolicy.h"

namespace varnex {

struct AdvancedSettingsPresenter {
  // What the page shows of the model.
  struct Facts {
    std::optional<kessa::ContentCacheUsage> cacheUsage = {};
    std::optional<kessa::ContentCacheSettings> cacheSettings = {};
    bool cacheBusy = false;
    std::optional<std::string> cacheNotice = {};
    std::size_t offlineCopies = 0;
    bool connected = false;  // the model has a client
    bool hasSavedChanges = false;
    kessa::NetworkPolicy networkPolicy = kessa::NetworkPolicy::balanced;
    bool shortcutUnavailable = false;
    std::string extensionMessage = {};
    bool requiresSetup = false;
    bool setupCompleted = false;
    std::int64_t receivedBytes = 0;
    std::int64_t sentBytes = 0;
  };

  // A size-limit choice: its label and the limit handed to the model (negative: none).
  struct LimitChoice {
    std::string label;
    std::int64_t value;
  };
  static constexpr std::size_t kLimitChoiceCount = 8;
  static const std::array<LimitChoice, kLimitChoiceCount>& limitChoices();
  // The limit the model is given for choice `index`: none for "Automatic".
  static std::optional<std::int64_t> limitOf(std::size_t index);
  // The choice the picker shows: the one equal to the stored limit, "Automatic" without one, none
  // for a limit that is no choice (or while the settings are unknown).
  static std::optional<std::size_t> limitChoice(const Facts& facts);

  static constexpr std::string_view kCacheNote =
      "Cloud files and changes waiting to upload are kept. Files may download again when you "
      "open them.";
  static std::string usageTitle(const Facts& facts);
  static std::string usageDetail(const Facts& facts);
  // The refresh, limit and location controls.
  static bool cacheControlsEnabled(const Facts& facts) { return !facts.cacheBusy; }
  static std::string clearLabel(const Facts& facts);
  static bool clearEnabled(const Facts& facts);
  static std::string limitDetail(const Facts& facts);

  static std::string offlineTitle(const Facts& facts);
  static constexpr std::string_view kOfflineDetail =
      "Complete files and folders. Updates download automatically while this app is online.";
  static constexpr std::string_view kKeysDetail =
      "Connect scripts and agents to selected drives. Revoke access at any time.";
  // "Manage" and "Manage keys" need a connection; "Review" is always enabled.
  static bool sheetsEnabled(const Facts& facts) { return facts.connected; }
  static std::string_view savedChangesDetail(const Facts& facts);

  // The segments in order, and the policy of each.
  static constexpr std::array<std::string_view, 2> kPolicyLabels = {"Standard",
                                                                    "Use less bandwidth"};
  static constexpr std::string_view kNetworkNote =
      "Limit transfer speed while keeping bandwidth available for other apps.";
  static kessa::NetworkPolicy policyOf(std::size_t index);
  static std::size_t policyIndex(const Facts& facts);
  static std::string policyDescription(const Facts& facts);

  static std::string_view shortcutDetail(const Facts& facts);
  // The file manager's button: none unless setup is needed.
  static std::optional<std::string_view> setupButton(const Facts& facts);
  static std::string traffic(const Facts& facts);
};

}  // namespace varnex
