// The app's updater for a copy installed from the release tarball: it reads a signed feed over
// HTTPS and installs the release it offers into the install root (ReleaseInstall), then restarts
// into it. Format of the feed: docs/update-feed.md.
//
// A check fetches feed.json and feed.json.sig from the feed URL's folder (redirects refused),
// checks the Ed25519 signature over the exact bytes against the trusted keys before reading them,
// refuses a stale manifest and an archive that is not HTTPS on the feed's own host, and offers
// only a build newer than the running one. An install downloads the archive into a 0700 staging
// folder, checks its size and SHA-256 before unpacking, and unpacks and swaps it in; nothing of
// the release runs before the swap, and a failure leaves the install as it was. Scheduled checks
// run every checkIntervalSeconds while automatic checks are on and only tell the delegate; a
// check the user starts ends in the UpdatePrompt.
//
// Main thread only (the executor's); the network and disk work runs on the given workers.
// Settings keys, stored: never change.
//   updateChecksAutomatically  bool, default true
//   lastUpdateCheck            number, wall-clock seconds since 1970
//
//   not started --start()--> idle --check--> checking --offer+install--> installing --> restart
//                                  <-- found nothing / offered / failed --   <-- failed --
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VarnexKessa/app/AppInfo.h"
#include "VarnexKessa/app/InstallLayout.h"
#include "VarnexKessa/app/MainExecutor.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/SettingsStore.h"
#include "VarnexKessa/app/Updater.h"
#include "VarnexKessa/app/updates/UpdateManifest.h"
#include "VarnexKessa/app/updates/UpdatePrompt.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/TaskGroup.h"

namespace varnex {

// What the updater trusts and where it installs. The release program takes it from
// releaseSetup() alone: the feed, keys and authority its build wrote into app.json in its own
// install, which only whoever installed the program can change; nothing in the environment or
// the user's files can name others.
struct FeedUpdaterSetup {
  std::string feedUrl;                   // https://host[:port]/folder/feed.json
  std::vector<kessa::Bytes> publicKeys;  // raw Ed25519 keys, the release key and its successor
  std::string
      certificateAuthorities;  // a PEM file trusted in place of the system's; empty: the system's
  std::filesystem::path installRoot;
  std::filesystem::path program;  // the running program
  double checkIntervalSeconds = 4 * 60 * 60;
};

// What the updater works with; each must outlive it, and the clock also the work it left
// running on the workers.
struct FeedUpdaterParts {
  MainExecutor& executor;
  kessa::TaskGroup& workers;
  SettingsStore& settings;
  const kessa::Clock& clock;
  UpdatePrompt& prompt;
  // Called on the main thread after a release was swapped in, with its program: start it and
  // end this one.
  std::function<void(const std::filesystem::path& program)> restart;
};

class FeedUpdater final : public Updater {
 public:
  // The codes of UpdateError::kUpdaterDomain besides kNoUpdateFound. Never change.
  static constexpr int kCheckFailed = 1002;
  static constexpr int kInstallFailed = 1003;
  static constexpr const char* kAutomaticKey = "updateChecksAutomatically";
  static constexpr const char* kLastCheckKey = "lastUpdateCheck";
  // A first scheduled check waits this long after start, not to compete with the start-up.
  static constexpr double kFirstCheckDelaySeconds = 60;

  // The release program's setup: the feed, keys and authorities of `info` (the program's
  // app.json; an authorities file is taken only as a name in `layout`'s resources, beside it),
  // the install root of the environment and the running program.
  static FeedUpdaterSetup releaseSetup(const AppInfo& info, const InstallLayout& layout);
  // The key slots of `slots`: at most two, each 64 hexadecimal digits, separated by a comma; a
  // slot of another form is left out.
  static std::vector<kessa::Bytes> keysOf(std::string_view slots);

  FeedUpdater(FeedUpdaterSetup setup, FeedUpdaterParts parts, UpdaterDelegate& delegate);
  ~FeedUpdater() override;
  FeedUpdater(const FeedUpdater&) = delete;
  FeedUpdater& operator=(const FeedUpdater&) = delete;

  // Throws kessa::KessaFailure (kUnsupported) when the build has no feed or key, or the running
  // program is not in the install root (the system's package manager keeps it).
  void start() override;
  void checkForUpdates() override;
  void setAutomaticallyChecks(bool on) override;
  Observed<bool>& canCheck() override { return canCheck_; }
  Observed<bool>& automaticallyChecks() override { return automatic_; }
  Observed<std::optional<double>>& lastChecked() override { return lastChecked_; }

 private:
  MainTask check(bool userStarted);
  MainTask install(UpdateManifest manifest);
  void scheduleCheck(double delay);
  // What the work on the workers reads, shared with it so that it never reaches the updater
  // (which may go while the work still runs); immutable.
  struct Work;

  // Constant after start().
  const FeedUpdaterSetup setup_;
  FeedUpdaterParts parts_;
  UpdaterDelegate& delegate_;
  std::shared_ptr<const Work> work_;  // none before a successful start()

  // Main thread.
  Observed<bool> canCheck_{false};
  Observed<bool> automatic_{false};
  Observed<std::optional<double>> lastChecked_;
  std::uint64_t schedule_ = 0;  // the scheduled check still wanted; older ones do nothing
  MainTask task_;
  // Lets delayed jobs and prompt answers find the updater only while it lives.
  std::shared_ptr<FeedUpdater*> self_ = std::make_shared<FeedUpdater*>(this);
};

}  // namespace varnex
