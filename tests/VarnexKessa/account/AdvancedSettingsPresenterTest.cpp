// The Advanced page's words and states from the model's figures: the cache group in each of its
// states, the limit choices and which one a stored limit selects, the offline count's singular,
// the network policy, the shortcut, the file manager's button and the traffic totals.
#include <gtest/gtest.h>

#include "VarnexKessa/account/AdvancedSettingsPresenter.h"

namespace varnex {
namespace {

using Presenter = AdvancedSettingsPresenter;
using Facts = Presenter::Facts;

// 1,073,741,824 bytes, while the page's words count in decimal units: ten of these are
// 10,737,418,240 bytes, shown as "10.7 GB". That product needs the 64-bit type.
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// Cache settings with `limit` stored. An empty limit is the automatic one and gets 10 GiB as its
// effective figure; 0 is a value of its own, so value_or keeps it instead of falling back.
kessa::ContentCacheSettings limited(std::optional<std::int64_t> limit) {
  return {.directory = "/home/ada/.cache/varnex-kessa",
          .limitBytes = limit,
          .effectiveLimitBytes = limit.value_or(10 * kGiB)};
}

TEST(AdvancedSettingsPresenterTest, TheCacheGroupFollowsUsageSettingsAndBusy) {
  // One state of the cache group. A `choice` of nullopt means no entry is selected, unlike 0,
  // which is the index of Automatic.
  struct Case {
    const char* name;
    Facts facts;
    std::string title;
    std::string detail;
    std::string clear;
    bool clearEnabled;
    bool controlsEnabled;
    std::optional<std::size_t> choice;
    std::string limitDetail;
  };
  const std::string generic =
      "Recently used files and previews, shared by all your drives on this device.";
  // Expected for missing settings, a limit of 0 and fixed limits alike; only the automatic limit
  // has its effective size spelled out.
  const std::string shared = "Shared by all drives. Reduced when disk space is low.";
  // Clear needs a usage figure and an idle cache, so a known usage of 0 bytes can be cleared and
  // an unknown one cannot; the other controls need only idleness. The title adds both parts:
  // 1,500,000 + 500,000 bytes reads "2.0 MB". Limits of 5,000,000,000 and of 5 GiB (5,368,709,120)
  // both select index 3, while 12,345 selects nothing, not the nearest entry.
  const Case cases[] = {
      {"never checked",
       {},
       "Cache usage unavailable",
       generic,
       "Clear cache",
       false,
       true,
       std::nullopt,
       shared},
      {"first check running",
       {.cacheBusy = true},
       "Checking cache\u2026",
       generic,
       "Please wait\u2026",
       false,
       false,
       std::nullopt,
       shared},
      {"empty cache",
       {.cacheUsage = kessa::ContentCacheUsage{}, .cacheSettings = limited({})},
       "0 bytes on disk",
       "File data: 0 bytes \u00b7 Previews: 0 bytes (up to 536.9 MB).",
       "Clear cache",
       true,
       true,
       0,
       "Automatic \u00b7 up to 10.7 GB"},
      {"busy with a figure",
       {.cacheUsage = kessa::ContentCacheUsage{.bytes = 1'500'000, .previewBytes = 500'000},
        .cacheSettings = limited(0),
        .cacheBusy = true},
       "2.0 MB on disk",
       "File data: 1.5 MB \u00b7 Previews: 500.0 kB (up to 536.9 MB).",
       "Please wait\u2026",
       false,
       false,
       1,
       shared},
      {"five GB",
       {.cacheSettings = limited(5'000'000'000)},
       "Cache usage unavailable",
       generic,
       "Clear cache",
       false,
       true,
       3,
       shared},
      {"five GiB, as earlier builds stored it",
       {.cacheSettings = limited(5 * kGiB)},
       "Cache usage unavailable",
       generic,
       "Clear cache",
       false,
       true,
       3,
       shared},
      {"a limit of no choice",
       {.cacheSettings = limited(12'345)},
       "Cache usage unavailable",
       generic,
       "Clear cache",
       false,
       true,
       std::nullopt,
       shared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Presenter::usageTitle(c.facts), c.title);
    EXPECT_EQ(Presenter::usageDetail(c.facts), c.detail);
    EXPECT_EQ(Presenter::clearLabel(c.facts), c.clear);
    EXPECT_EQ(Presenter::clearEnabled(c.facts), c.clearEnabled);
    EXPECT_EQ(Presenter::cacheControlsEnabled(c.facts), c.controlsEnabled);
    EXPECT_EQ(Presenter::limitChoice(c.facts), c.choice);
    EXPECT_EQ(Presenter::limitDetail(c.facts), c.limitDetail);
  }
}

TEST(AdvancedSettingsPresenterTest, TheLimitChoicesHandTheModelTheirBytes) {
  const auto& choices = Presenter::limitChoices();
  std::vector<std::string> labels;
  for (const auto& choice : choices) labels.push_back(choice.label);
  // The order matters as much as the words: limitOf and limitChoice work with indexes into this
  // list, so an entry added in the middle shifts the index of each one after it.
  EXPECT_EQ(labels, (std::vector<std::string>{"Automatic", "No disk cache", "1 GB", "5 GB", "10 GB",
                                              "20 GB", "50 GB", "100 GB"}));
  // "Automatic" is no limit; "No disk cache" is the limit 0, not the absence of one.
  EXPECT_EQ(Presenter::limitOf(0), std::nullopt);
  EXPECT_EQ(Presenter::limitOf(1), std::optional<std::int64_t>(0));
  EXPECT_EQ(Presenter::limitOf(2), std::optional<std::int64_t>(1'000'000'000));
  EXPECT_EQ(Presenter::limitOf(7), std::optional<std::int64_t>(100'000'000'000));
  // Each choice selects itself once the model stores it.
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // For i = 3, limitOf gives 5,000,000,000 and limitChoice must lead back to 3. For i = 0 the
    // settings are present with an empty limit, which selects Automatic; facts without settings
    // select nothing.
    EXPECT_EQ(Presenter::limitChoice({.cacheSettings = limited(Presenter::limitOf(i))}), i);
  }
}

TEST(AdvancedSettingsPresenterTest, TheOtherGroupsFollowTheirFigures) {
  // Only exactly 1 takes the singular; 0 reads as a plural.
  EXPECT_EQ(Presenter::offlineTitle({.offlineCopies = 0}), "0 items kept offline");
  EXPECT_EQ(Presenter::offlineTitle({.offlineCopies = 1}), "1 item kept offline");
  EXPECT_EQ(Presenter::offlineTitle({.offlineCopies = 2}), "2 items kept offline");
  EXPECT_FALSE(Presenter::sheetsEnabled({}));
  EXPECT_TRUE(Presenter::sheetsEnabled({.connected = true}));
  EXPECT_EQ(Presenter::savedChangesDetail({}),
            "Review changes saved locally before they reach the cloud.");
  EXPECT_EQ(Presenter::savedChangesDetail({.hasSavedChanges = true}),
            "Some drive changes are waiting to upload or need attention.");

  const Facts lowImpact{.networkPolicy = kessa::NetworkPolicy::lowImpact};
  // Facts that name no policy select the first entry. policyIndex and policyOf must agree on the
  // order, or the page would store another policy than the one picked.
  EXPECT_EQ(Presenter::policyIndex({}), 0u);
  EXPECT_EQ(Presenter::policyIndex(lowImpact), 1u);
  EXPECT_EQ(Presenter::policyOf(1), kessa::NetworkPolicy::lowImpact);
  EXPECT_EQ(Presenter::policyDescription({}), "Uses your available connection speed");
  EXPECT_EQ(Presenter::policyDescription(lowImpact), "Up to 1.0 MB/s down \u00b7 262.1 kB/s up");

  EXPECT_EQ(Presenter::shortcutDetail({}), "Open search from any app.");
  EXPECT_EQ(Presenter::shortcutDetail({.shortcutUnavailable = true}),
            "This shortcut is already used by another app. Use Search from the app's menu.");

  // Two flags decide the button: completed alone shows none, required alone offers the first
  // setup, and both together mean an earlier setup no longer suffices, so the words change to a
  // repair.
  EXPECT_EQ(Presenter::setupButton({.setupCompleted = true}), std::nullopt);
  EXPECT_EQ(Presenter::setupButton({.requiresSetup = true}), "Set Up Varnex Kessa");
  EXPECT_EQ(Presenter::setupButton({.requiresSetup = true, .setupCompleted = true}),
            "Repair file manager access");

  EXPECT_EQ(Presenter::traffic({}), "Downloaded 0 bytes \u00b7 Uploaded 0 bytes");
  // Each figure picks its own unit: 1500 becomes "1.5 kB", while a single byte stays unscaled and
  // singular.
  EXPECT_EQ(Presenter::traffic({.receivedBytes = 1500, .sentBytes = 1}),
            "Downloaded 1.5 kB \u00b7 Uploaded 1 byte");
}

}  // namespace
}  // namespace varnex
