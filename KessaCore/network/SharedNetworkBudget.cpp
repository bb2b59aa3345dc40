/*
 * Limits requests and paces content across processes through lock files, keeping no state in the
 * object itself. acquire() polls takeSlot() until it holds the locks that make up a Permit, which
 * frees them on release. wait() polls reserve(), which holds the lock of the shared pacing record
 * while it reads the record, decides and writes it back. Both loops check for cancellation on each
 * pass and sleep on the injected clock.
 */
#include "KessaCore/network/SharedNetworkBudget.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "platform/Cancelled.h"
#include "platform/Json.h"
#include "platform/PrivateFiles.h"

namespace kessa {
namespace {

// The shared pacing record: uptime seconds from which the next bytes of each direction may begin.
struct Rates {
  double download = 0;
  double upload = 0;

  // Empty or undecodable bytes count as a record of zeros.
  static Rates decode(ByteView bytes) {
    try {
      Json object = json::parse(bytes);
      return Rates{json::required<double>(object, "download"),
                   json::required<double>(object, "upload")};
    } catch (const DecodingError&) {
      return Rates{};
    }
  }

  Json toJson() const { return Json{{"download", download}, {"upload", upload}}; }
};

[[noreturn]] void fail(int code, const std::filesystem::path& path) {
  throw std::system_error(code, std::generic_category(), path.string());
}

std::string slotName(int slot) { return "request-" + std::to_string(slot) + ".lock"; }

}  // namespace

void SharedNetworkBudget::Permit::release() {
  MutexLock lock(mutex_);
  locks_.clear();
}

SharedNetworkBudget::SharedNetworkBudget(std::filesystem::path support, const Clock& clock,
                                         FileSystem& files)
    : support_(std::move(support)), clock_(&clock), files_(&files) {}

std::optional<FileLock> SharedNetworkBudget::lock(const std::string& name) const {
  return PrivateFiles(*files_).lock(control() / name, PrivateFiles::Check::oneName, false);
}

std::unique_ptr<SharedNetworkBudget::Permit> SharedNetworkBudget::takeSlot(bool upload) const {
  std::vector<FileLock> held;
  if (upload) {
    auto uploadLock = lock("upload.lock");
    // The upload lock comes first, so an upload queued behind another one holds no request slot
    // that a download could use.
    if (!uploadLock) return nullptr;
    held.push_back(std::move(*uploadLock));
  }
  // An upload never takes a slot below 3; a failure drops whatever was taken with `held`.
  for (int slot = upload ? kUploadSlot : 0; slot < kRequestSlots; ++slot) {
    if (auto slotLock = lock(slotName(slot))) {
      held.push_back(std::move(*slotLock));
      return std::make_unique<Permit>(std::move(held));
    }
  }
  return nullptr;
}

std::unique_ptr<SharedNetworkBudget::Permit> SharedNetworkBudget::acquire(
    bool upload, std::stop_token token) const {
  PrivateFiles(*files_).folder(control());
  for (;;) {
    Cancelled::check(token);
    if (auto permit = takeSlot(upload)) return permit;
    clock_->sleepFor(kSlotPollSeconds, token);
  }
}

std::optional<double> SharedNetworkBudget::reserve(std::int64_t bytes, bool upload,
                                                   NetworkPolicy policy) const {
  const auto path = control() / "rates.lock";
  auto record = lock("rates.lock");
  if (!record) return std::nullopt;

  Bytes content(kRatesFileBytes);
  // Cut to the bytes actually read, so a short or new file does not reach decode() with trailing
  // zero bytes.
  content.resize(files_->read(record->fd(), content, 0));
  Rates rates = Rates::decode(content);

  const double now = clock_->uptimeSeconds();
  double& next = upload ? rates.upload : rates.download;
  // Uptime starts again at a restart, but the file remains. Example: at uptime 100, a stored 5000
  // is dropped, while 130 is kept as a real wait.
  if (!std::isfinite(next) || next > now + kLongestCredibleWait) next = 0;
  if (policy == NetworkPolicy::balanced) {
    // Balanced clears the moment, so a later switch to low impact starts without an old wait.
    next = 0;
  } else if (now < next) {
    // Nothing is written or reserved here: the caller must sleep and try again, and may find that
    // another process took the window.
    return next - now;
  } else {
    // The caller goes now and the next one pays for its bytes. Example: at uptime 100, an upload
    // of 262,144 bytes moves the moment to 101; a download of that size moves it to 100.25.
    next = now + static_cast<double>(bytes) / NetworkPolicy::lowImpactRate(upload);
  }

  std::string text = json::write(rates.toJson());
  if (text.size() > kRatesFileBytes) fail(EOVERFLOW, path);
  // Padding to the full size overwrites every byte of a longer earlier record; JSON allows the
  // trailing spaces.
  text.resize(kRatesFileBytes, ' ');
  files_->write(record->fd(), bytesOf(text), 0);
  return 0.0;
}

NetworkPolicy SharedNetworkBudget::policyInForce(
    const std::optional<std::filesystem::path>& fallbackPolicy) const {
  const auto own = support_ / "network-policy.json";
  bool present = false;
  try {
    present = files_->stat(own, false).has_value();
  } catch (const std::system_error&) {
    // A file that cannot be examined cannot be read either: the connection's policy holds.
  }
  // The fallback applies only when the folder's own file is absent or cannot be examined. A file
  // that is present but malformed gives balanced, not the fallback.
  return NetworkPolicy::load(present ? own : fallbackPolicy, *files_);
}

void SharedNetworkBudget::wait(std::int64_t bytes, bool upload,
                               const std::optional<std::filesystem::path>& fallbackPolicy,
                               std::stop_token token) const {
  if (bytes < 1) {
    Cancelled::check(token);
    return;
  }
  PrivateFiles(*files_).folder(control());
  for (;;) {
    Cancelled::check(token);
    auto remaining = reserve(bytes, upload, policyInForce(fallbackPolicy));
    if (!remaining) {
      clock_->sleepFor(kBusyRecordPollSeconds, token);
    } else if (*remaining > 0) {
      // Never longer than one pass: another process may take the window, or the user may
      // switch the policy meanwhile.
      clock_->sleepFor(std::min(*remaining, kLongestPacingSleep), token);
    } else {
      return;
    }
  }
}

}  // namespace kessa
