/*
 * Turns a snapshot of the model's figures into the texts, selections and enabled states of the
 * Advanced page. Each answer depends on the arguments and constants alone; the one shared object
 * is the table of limit choices, built at first use and not changed afterwards. The size limit and
 * the network policy are mapped both ways, from a control's index to a value and back, so the two
 * directions must be changed together. Figures that are not known yet get a wording or a disabled
 * state of their own.
 */
#include "VarnexKessa/account/AdvancedSettingsPresenter.h"

#include "KessaCore/caches/PreviewCache.h"
#include "KessaCore/network/NetworkPolicy.h"
#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/app/CountText.h"
#include "VarnexKessa/app/LinuxTexts.h"

namespace varnex {
namespace {

constexpr std::int64_t kGB = 1'000'000'000;
// Used only to recognise limits stored in binary units. 64 bits are needed: 5 GiB is
// 5,368,709,120, more than 32 bits hold.
constexpr std::int64_t kGiB = std::int64_t{1} << 30;
// These fill the places after the two fixed choices, so their number plus 2 must equal
// kLimitChoiceCount: 6 + 2 = 8.
constexpr std::array<std::int64_t, 6> kGigabytes = {1, 5, 10, 20, 50, 100};

// In the units every other size of the app is written in (ByteCountText).
std::array<AdvancedSettingsPresenter::LimitChoice, AdvancedSettingsPresenter::kLimitChoiceCount>
makeLimitChoices() {
  std::array<AdvancedSettingsPresenter::LimitChoice, AdvancedSettingsPresenter::kLimitChoiceCount>
      choices{{{"Automatic", -1}, {"No disk cache", 0}}};
  for (std::size_t i = 0; i < kGigabytes.size(); ++i) {
    // For i = 2 this puts "10 GB" with 10,000,000,000 at index 4.
    choices[i + 2] = {std::to_string(kGigabytes[i]) + " GB", kGigabytes[i] * kGB};
  }
  return choices;
}

}  // namespace

const std::array<AdvancedSettingsPresenter::LimitChoice,
                 AdvancedSettingsPresenter::kLimitChoiceCount>&
AdvancedSettingsPresenter::limitChoices() {
  // Made once, at the first call, and thread-safe as a function-local static; callers may keep the
  // reference.
  static const auto choices = makeLimitChoices();
  return choices;
}

std::optional<std::int64_t> AdvancedSettingsPresenter::limitOf(std::size_t index) {
  // An index of 8 or more throws std::out_of_range.
  const std::int64_t value = limitChoices().at(index).value;
  // Only the negative mark of "Automatic" means no limit. The 0 of "No disk cache" is passed on as
  // a real limit of zero bytes.
  if (value < 0) return std::nullopt;
  return value;
}

std::optional<std::size_t> AdvancedSettingsPresenter::limitChoice(const Facts& facts) {
  if (!facts.cacheSettings) return std::nullopt;
  // A missing limit becomes -1, the value of "Automatic", so the loop finds it at index 0 like any
  // other choice.
  const std::int64_t wanted = facts.cacheSettings->limitBytes.value_or(-1);
  for (std::size_t i = 0; i < limitChoices().size(); ++i) {
    if (limitChoices()[i].value == wanted) return i;
  }
  // Earlier builds offered the same numbers in gibibytes; a limit stored then is still its choice.
  for (std::size_t i = 0; i < kGigabytes.size(); ++i) {
    // A stored 10,737,418,240 (10 GiB) matches no decimal choice; here it matches i = 2 and
    // selects index 4, "10 GB".
    if (kGigabytes[i] * kGiB == wanted) return i + 2;
  }
  // A limit such as 3,000,000,000 is no choice in either unit, so the picker selects nothing.
  return std::nullopt;
}

std::string AdvancedSettingsPresenter::usageTitle(const Facts& facts) {
  // Known figures win over the busy state: during a refresh the last total stays on show, and
  // "Checking cache" appears only while there is none.
  if (facts.cacheUsage) {
    return ByteCountText::of(facts.cacheUsage->bytes + facts.cacheUsage->previewBytes) + " on disk";
  }
  return facts.cacheBusy ? "Checking cache\u2026" : "Cache usage unavailable";
}

std::string AdvancedSettingsPresenter::usageDetail(const Facts& facts) {
  if (!facts.cacheUsage) {
    return "Recently used files and previews, shared by all your drives on this device.";
  }
  return "File data: " + ByteCountText::of(facts.cacheUsage->bytes) +
         " \u00b7 Previews: " + ByteCountText::of(facts.cacheUsage->previewBytes) + " (up to " +
         ByteCountText::of(kessa::PreviewCache::kLimitBytes) + ").";
}

std::string AdvancedSettingsPresenter::clearLabel(const Facts& facts) {
  return facts.cacheBusy ? "Please wait\u2026" : "Clear cache";
}

bool AdvancedSettingsPresenter::clearEnabled(const Facts& facts) {
  // Clearing waits for a known usage, but not for a positive one: a usage of 0 bytes still enables
  // the button.
  return !facts.cacheBusy && facts.cacheUsage.has_value();
}

std::string AdvancedSettingsPresenter::limitDetail(const Facts& facts) {
  // Two different absences: without settings nothing is known and the general text below is used;
  // settings without a limit mean "Automatic", and the limit in effect is shown.
  if (facts.cacheSettings && !facts.cacheSettings->limitBytes) {
    return "Automatic \u00b7 up to " + ByteCountText::of(facts.cacheSettings->effectiveLimitBytes);
  }
  return "Shared by all drives. Reduced when disk space is low.";
}

std::string AdvancedSettingsPresenter::offlineTitle(const Facts& facts) {
  return CountText::of(facts.offlineCopies, "item", "items") + " kept offline";
}

std::string_view AdvancedSettingsPresenter::savedChangesDetail(const Facts& facts) {
  return facts.hasSavedChanges ? "Some drive changes are waiting to upload or need attention."
                               : "Review changes saved locally before they reach the cloud.";
}

kessa::NetworkPolicy AdvancedSettingsPresenter::policyOf(std::size_t index) {
  // Any index but 0 gives the low-impact policy. policyIndex() is the inverse: 0 for balanced, 1
  // for anything else.
  return index == 0 ? kessa::NetworkPolicy::balanced : kessa::NetworkPolicy::lowImpact;
}

std::size_t AdvancedSettingsPresenter::policyIndex(const Facts& facts) {
  return facts.networkPolicy == kessa::NetworkPolicy::balanced ? 0 : 1;
}

std::string AdvancedSettingsPresenter::policyDescription(const Facts& facts) {
  if (facts.networkPolicy == kessa::NetworkPolicy::balanced)
    return "Uses your available connection speed";
  // The flag chooses the direction: false asks for the download rate, true for the upload rate.
  const auto rate = [](bool upload) {
    return ByteCountText::of(
        static_cast<std::int64_t>(kessa::NetworkPolicy::lowImpactRate(upload)));
  };
  return "Up to " + rate(false) + "/s down \u00b7 " + rate(true) + "/s up";
}

std::string_view AdvancedSettingsPresenter::shortcutDetail(const Facts& facts) {
  return facts.shortcutUnavailable ? LinuxTexts::kShortcutInUse.onLinux
                                   : "Open search from any app.";
}

std::optional<std::string_view> AdvancedSettingsPresenter::setupButton(const Facts& facts) {
  if (!facts.requiresSetup) return std::nullopt;
  // Once setup has been completed the same button offers a repair instead of the first setup.
  return facts.setupCompleted ? LinuxTexts::kRepairFinderAccess.onLinux : "Set Up Varnex Kessa";
}

std::string AdvancedSettingsPresenter::traffic(const Facts& facts) {
  return "Downloaded " + ByteCountText::of(facts.receivedBytes) + " \u00b7 Uploaded " +
         ByteCountText::of(facts.sentBytes);
}

}  // namespace varnex
