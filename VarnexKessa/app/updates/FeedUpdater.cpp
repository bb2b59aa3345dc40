/*
 * Runs update sessions from a signed feed: start() decides whether this copy can be updated, then
 * a timer or the user starts check(), and an accepted offer starts install(). Both are main-thread
 * tasks that hand slow network and disk work to Work, wait for it, then publish the state and call
 * the delegate. They share task_, and each starts only while canCheck_ is true. schedule_ numbers
 * the timers, so that only the newest may act.
 */
#include "VarnexKessa/app/updates/FeedUpdater.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/app/updates/FeedSignature.h"
#include "VarnexKessa/app/updates/ReleaseInstall.h"
#include "platform/Cancelled.h"
#include "platform/FullTransfer.h"
#include "platform/HttpClient.h"
#include "platform/HttpStatus.h"
#include "platform/Sha256.h"
#include "platform/TransportError.h"
#include "platform/UniqueFd.h"
#include "platform/UrlParts.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::KessaFailure;

constexpr const char* kSignatureSuffix = ".sig";

[[noreturn]] void refuse(std::int64_t status, const std::string& message) {
  throw KessaFailure(status, message);
}

// Compares without regard to case, for host names. The four-iterator std::equal also returns false
// when the lengths differ, and the casts matter because std::tolower is undefined for negative
// char values.
bool sameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// One GET whose reply must be 200 with at most `limit` body bytes; `what` names it in failures,
// `whenMissing` (if any) is the failure of a 404.
kessa::Bytes fetch(const kessa::HttpClient& http, const std::string& url, std::size_t limit,
                   const std::string& what, std::stop_token stop,
                   const char* whenMissing = nullptr) {
  kessa::HttpResponse response;
  try {
    kessa::HttpRequest request;
    request.url = url;
    request.maximumBodyBytes = limit;
    response = http.perform(request, stop);
  } catch (const kessa::TransportError& failure) {
    refuse(KessaFailure::kUnavailable, what + " could not be reached: " + failure.what());
  }
  // The archive's host is checked before its download, so following a redirect could leave the
  // server that was checked.
  if (response.status >= 300 && response.status < 400) {
    refuse(KessaFailure::kRefused, what + " was redirected elsewhere, which is refused.");
  }
  // Only the signature's fetch passes whenMissing, so a 404 there reports an unsigned feed, while
  // for the feed or archive it is an ordinary HTTP failure.
  if (response.status == kessa::HttpStatus::kNotFound && whenMissing) {
    refuse(KessaFailure::kInvalidData, whenMissing);
  }
  if (response.status != 200) {
    refuse(KessaFailure::kUnavailable,
           what + " could not be fetched (HTTP " + std::to_string(response.status) + ").");
  }
  if (response.body.size() > limit) refuse(KessaFailure::kTooLarge, what + " is too large.");
  return std::move(response.body);
}

void writeFile(const fs::path& file, kessa::ByteView bytes) {
  // O_EXCL makes the open fail if the name already exists, even as a link, so the bytes only ever
  // go into a new file, readable by its owner alone.
  const kessa::UniqueFd fd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) throw std::system_error(errno, std::generic_category(), "open " + file.string());
  kessa::writeAll(fd.get(), bytes, "write the update archive");
}

}  // namespace

// What the worker thread needs, held const and apart from the updater. Each job captures its own
// shared pointer to it, so a job still running when the updater goes keeps valid data; it must not
// reach for the updater itself.
struct FeedUpdater::Work {
  Work(const FeedUpdaterSetup& setup, ReleaseInstall::Location location, const kessa::Clock& clock)
      : setup(setup),
        location(std::move(location)),
        clock(clock),
        http(kessa::HttpTimeouts{.idleSeconds = 30, .totalSeconds = 30 * 60},
             setup.certificateAuthorities) {}

  // Worker thread: the newer release the feed offers, or none.
  std::optional<UpdateManifest> fetchOffer(std::stop_token stop) const;
  // Worker thread: downloads, checks and installs; the new program through `current`.
  fs::path downloadAndInstall(const UpdateManifest& manifest, std::stop_token stop) const;

  const FeedUpdaterSetup setup;
  const ReleaseInstall::Location location;
  // A reference, unlike the copies beside it: the clock must outlive the last job, not just the
  // updater.
  const kessa::Clock& clock;
  const kessa::HttpClient http;
};

FeedUpdater::FeedUpdater(FeedUpdaterSetup setup, FeedUpdaterParts parts, UpdaterDelegate& delegate)
    : setup_(std::move(setup)), parts_(std::move(parts)), delegate_(delegate) {}

FeedUpdater::~FeedUpdater() = default;

void FeedUpdater::start() {
  const std::optional<kessa::UrlParts> feed = kessa::UrlParts::parse(setup_.feedUrl);
  if (!feed || feed->scheme != "https") {
    refuse(KessaFailure::kUnsupported, "this copy of Varnex Kessa names no secure update feed.");
  }
  if (setup_.publicKeys.empty()) {
    refuse(KessaFailure::kUnsupported,
           "this copy of Varnex Kessa has no key to check its updates with.");
  }
  std::optional<ReleaseInstall::Location> location =
      ReleaseInstall::locate(setup_.installRoot, setup_.program);
  if (!location) {
    refuse(KessaFailure::kUnsupported,
           "this copy of Varnex Kessa was installed by the system's package manager, which "
           "keeps it up to date.");
  }
  // Set only after every refusal above, so a failed start() leaves work_ null, canCheck_ untouched
  // and no timer posted.
  work_ = std::make_shared<const Work>(setup_, std::move(*location), parts_.clock);
  automatic_.set(parts_.settings.get<bool>(kAutomaticKey).value_or(true));
  lastChecked_.set(parts_.settings.get<double>(kLastCheckKey));
  canCheck_.set(true);
  const double now = parts_.clock.wallSeconds();
  // With a last check at 1000, an interval of 3600 and now at 2000, the check is due at 4600, so
  // the delay is 2600. An overdue check gives a negative difference, and one never made gives 0;
  // the first-check delay then applies.
  const double due = lastChecked_.get() ? *lastChecked_.get() + setup_.checkIntervalSeconds : now;
  scheduleCheck(std::max(kFirstCheckDelaySeconds, due - now));
}

void FeedUpdater::checkForUpdates() {
  if (!canCheck_.get()) return;
  task_ = check(true);
  task_.start(parts_.executor, parts_.workers);
}

void FeedUpdater::setAutomaticallyChecks(bool on) {
  // Before a successful start() there is no work_, and the call changes and stores nothing.
  if (!work_ || on == automatic_.get()) return;
  try {
    parts_.settings.set(kAutomaticKey, on);
  } catch (const std::exception&) {
    // A preference: it still holds for this run.
  }
  automatic_.set(on);
  if (on) {
    scheduleCheck(kFirstCheckDelaySeconds);
  } else {
    // A posted job is not withdrawn; raising the number makes the pending one stale.
    ++schedule_;
  }
}

// Replaces whatever timer is pending: if timer 4 waits and this call makes schedule_ 5, timer 4
// finds 4 != 5 when it fires and returns. The job holds only a weak pointer, so it does nothing
// once the updater is gone.
void FeedUpdater::scheduleCheck(double delay) {
  const std::uint64_t wanted = ++schedule_;
  std::weak_ptr<FeedUpdater*> self = self_;
  parts_.executor.postAfter(delay, [self, wanted] {
    const auto alive = self.lock();
    if (!alive) return;
    FeedUpdater& updater = **alive;
    // The second test is needed because start() and check() post a timer even while automatic
    // checks are off.
    if (updater.schedule_ != wanted || !updater.automatic_.get()) return;
    if (!updater.canCheck_.get()) {
      // A check or install runs: look again later.
      updater.scheduleCheck(updater.setup_.checkIntervalSeconds);
      return;
    }
    updater.task_ = updater.check(false);
    updater.task_.start(updater.parts_.executor, updater.parts_.workers);
  });
}

MainTask FeedUpdater::check(bool userStarted) {
  canCheck_.set(false);
  std::optional<UpdateManifest> offer;
  std::optional<std::string> failure;
  // A named awaitable: g++ 12 mishandles temporaries with destructors inside co_await.
  auto fetching = offMain([work = work_](std::stop_token stop) { return work->fetchOffer(stop); });
  try {
    offer = co_await std::move(fetching);
  } catch (const kessa::Cancelled&) {
    // Cancellation is not a failed check: it skips everything below, so the delegate is told
    // nothing.
    throw;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Done before the outcome is looked at, so a failed check also reopens the gate and gets a next
  // timer.
  canCheck_.set(true);
  scheduleCheck(setup_.checkIntervalSeconds);
  if (failure) {
    delegate_.didAbort({UpdateError::kUpdaterDomain, kCheckFailed, *failure});
    co_return;
  }
  // Reached only when the feed was fetched and accepted; a failed check leaves the stored time as
  // it was, and the next start() counts from the older one.
  const double now = parts_.clock.wallSeconds();
  lastChecked_.set(now);
  try {
    parts_.settings.set(kLastCheckKey, now);
  } catch (const std::exception&) {
    // A preference: the next start checks sooner, nothing more.
  }
  if (!offer) {
    delegate_.didAbort(
        {UpdateError::kUpdaterDomain, UpdateError::kNoUpdateFound, "Varnex Kessa is up to date."});
    if (userStarted) parts_.prompt.upToDate();
    co_return;
  }
  const UpdateItem item{std::to_string(offer->build), offer->version};
  delegate_.willShowUpdate(item);
  // A scheduled find that the delegate presents itself ends here, without a prompt.
  if (!userStarted && !delegate_.showsScheduledUpdates()) co_return;
  std::weak_ptr<FeedUpdater*> self = self_;
  // The answer may come long after this coroutine has ended, so the callback keeps its own copy of
  // the manifest and a weak pointer instead of `this`.
  parts_.prompt.offer(item, [self, manifest = *offer](bool install) {
    const auto alive = self.lock();
    if (!alive) return;
    FeedUpdater& updater = **alive;
    // Never inside the task that asked: the answer runs as a job of its own.
    updater.parts_.executor.post([self, manifest, install] {
      // Locked again because the updater may go between the answer and this job.
      const auto stillAlive = self.lock();
      if (!stillAlive) return;
      FeedUpdater& again = **stillAlive;
      if (!install) {
        again.delegate_.didFinishUpdateSession();
        return;
      }
      if (!again.canCheck_.get()) return;  // another check or install runs meanwhile
      again.task_ = again.install(manifest);
      again.task_.start(again.parts_.executor, again.parts_.workers);
    });
  });
}

// The manifest is taken by value because the coroutine outlives the job that calls it; the
// worker's lambda gets a further copy.
MainTask FeedUpdater::install(UpdateManifest manifest) {
  canCheck_.set(false);
  fs::path program;
  std::optional<std::string> failure;
  auto installing = offMain([work = work_, manifest](std::stop_token stop) {
    return work->downloadAndInstall(manifest, stop);
  });
  try {
    program = co_await std::move(installing);
  } catch (const kessa::Cancelled&) {
    throw;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  canCheck_.set(true);
  if (failure) {
    // A failed install makes both calls, the abort first, since willShowUpdate() had already
    // opened the session.
    delegate_.didAbort({UpdateError::kUpdaterDomain, kInstallFailed, *failure});
    delegate_.didFinishUpdateSession();
    co_return;
  }
  delegate_.didFinishUpdateSession();
  if (parts_.restart) parts_.restart(program);
}

std::optional<UpdateManifest> FeedUpdater::Work::fetchOffer(std::stop_token stop) const {
  // Feed and signature are separate requests: if the feed is replaced between them, the pair does
  // not match and this check fails.
  const kessa::Bytes feed =
      fetch(http, setup.feedUrl, UpdateManifest::kMaximumBytes, "The update feed", stop);
  // The limit is the exact signature size: a longer reply is refused as too large, and a shorter
  // one fails in verify().
  const kessa::Bytes signature =
      fetch(http, setup.feedUrl + kSignatureSuffix, FeedSignature::kSignatureBytes,
            "The feed's signature", stop, "The update feed is not signed.");
  // Nothing of the feed is read before its signature holds.
  if (!FeedSignature::verify(feed, signature, setup.publicKeys)) {
    refuse(KessaFailure::kInvalidData, "The update feed is not signed by Varnex Kessa.");
  }
  UpdateManifest manifest = UpdateManifest::parse(feed);
  // A signature does not lapse by itself, so this is what stops an old signed feed from being
  // served forever. The moment of expiry itself already counts as expired.
  if (clock.wallSeconds() >= manifest.expires) {
    refuse(KessaFailure::kExpired, "The update feed has expired.");
  }
  // An equal or older build is never offered: no reinstall, no downgrade, no replay.
  if (manifest.build <= location.build) return std::nullopt;
  const std::optional<kessa::UrlParts> archive = kessa::UrlParts::parse(manifest.archiveUrl);
  const std::optional<kessa::UrlParts> home = kessa::UrlParts::parse(setup.feedUrl);
  // `home` is used without a test because start() refused a feed URL that does not parse.
  if (!archive || archive->scheme != "https" || archive->userInfo ||
      !sameText(archive->host, home->host) || archive->port != home->port) {
    refuse(KessaFailure::kRefused,
           "The update feed names an archive outside its own secure server.");
  }
  return manifest;
}

fs::path FeedUpdater::Work::downloadAndInstall(const UpdateManifest& manifest,
                                               std::stop_token stop) const {
  const fs::path staging = ReleaseInstall::makeStaging(location.root);
  // Clears the staging folder on every way out, exceptions included. The returned path is computed
  // before this runs. The error_code overload keeps remove_all from throwing a filesystem error
  // during unwinding.
  struct Removed {
    const fs::path& path;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removed{staging};

  const kessa::Bytes body =
      fetch(http, manifest.archiveUrl, static_cast<std::size_t>(manifest.size), "The update", stop);
  // The fetch limit catches only an excess: for a size of 1000, 1001 bytes fail there and 999 fail
  // here.
  if (body.size() != static_cast<std::size_t>(manifest.size)) {
    refuse(KessaFailure::kInvalidData, "The update download has the wrong size.");
  }
  // The checksum comes from the signed feed, so a match ties these bytes to that signature. It is
  // tested in memory, before anything is written or unpacked.
  if (kessa::Sha256::hex(body) != manifest.sha256) {
    refuse(KessaFailure::kInvalidData, "The update download is damaged: its checksum differs.");
  }
  const fs::path archive = staging / "release.tar";
  writeFile(archive, body);
  return ReleaseInstall::install(location, manifest.build, archive, stop);
}

}  // namespace varnex
