// What the app asks of the software that finds, verifies and installs its new releases: start,
// a check the user asked for, three observed values, and calls back into an UpdaterDelegate for
// the offered release, the end of an update session and aborts. The interface and every call of
// it belong to the main thread; an updater does its slow work elsewhere and calls back there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VarnexKessa/app/Observed.h"

namespace varnex {

// Why an update session ended without an update: an error domain, a code in it and a sentence
// for the user. Immutable value.
struct UpdateError {
  // The updater's own domain and its code for a check that found no newer release. Never change:
  // callers tell "nothing new" from a failure by these two.
  static constexpr const char* kUpdaterDomain = "varnex.updater";
  static constexpr int kNoUpdateFound = 1001;

  std::string domain;
  int code = 0;
  std::string description;

  bool operator==(const UpdateError&) const = default;
};

// A release an updater offers: its machine build and the version shown to the user.
struct UpdateItem {
  std::string build;
  std::string version;

  bool operator==(const UpdateItem&) const = default;
};

// The updater's calls back, on the main thread.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;

  // Whether the updater shows a release found by a scheduled check in its own window; when
  // false, such a release only reaches willShowUpdate().
  virtual bool showsScheduledUpdates() const = 0;
  // An update session begins with `item` on offer.
  virtual void willShowUpdate(const UpdateItem& item) = 0;
  // The update session ends (installed, declined or failed).
  virtual void didFinishUpdateSession() = 0;
  // A check or an install stopped with `error` (a check that found nothing newer included).
  virtual void didAbort(const UpdateError& error) = 0;
};

class Updater {
 public:
  virtual ~Updater() = default;

  // Starts the updater; scheduled checks begin. Throws kessa::KessaFailure, whose message says
  // why there are no updates (an install the system's package manager keeps, no signing key),
  // and then does nothing more.
  virtual void start() = 0;
  // A check the user asked for; its offer, or the news that nothing is newer, is shown to them.
  // Does nothing unless canCheck() holds.
  virtual void checkForUpdates() = 0;
  // Turns the scheduled checks on or off; automaticallyChecks() follows.
  virtual void setAutomaticallyChecks(bool on) = 0;

  // Whether a check may start now (false before start() and while a check or install runs).
  virtual Observed<bool>& canCheck() = 0;
  virtual Observed<bool>& automaticallyChecks() = 0;
  // When the last check ended, in wall-clock seconds since 1970; none before the first.
  virtual Observed<std::optional<double>>& lastChecked() = 0;
};

// Makes the app's one updater over `delegate`, which outlives it.
using UpdaterFactory = std::function<std::unique_ptr<Updater>(UpdaterDelegate& delegate)>;

}  // namespace varnex
