#include "VarnexJournalHost/JournalHost.h"

#include <fcntl.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/drive/CommittedEchoes.h"
#include "KessaCore/drive/EchoRecordingTransport.h"
#include "KessaCore/drive/JournalDrive.h"
#include "KessaCore/drive/JournalMountService.h"
#include "KessaCore/drive/LocalHistoryControlServer.h"
#include "KessaCore/drive/MountSlots.h"
#include "KessaCore/drive/RemoteChangeFeed.h"
#include "KessaCore/drive/RemoteEchoCheck.h"
#include "KessaCore/journal/FileSyncActivity.h"
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/records/KessaIdentity.h"
#include "VarnexJournalHost/ChangeChannel.h"
#include "VarnexJournalHost/Configuration.h"
#include "VarnexJournalHost/RequestLoop.h"
#include "platform/TransportError.h"

namespace kessa::journalhost {
namespace {

// One line on standard error (which the mount helper passes on) for a name the drive leaves out
// of a listing; control characters shown as \xNN.
void tellLeftOut(const std::string& path) {
  std::string shown;
  for (const char character : path) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte >= 0x20) {
      shown += character;
      continue;
    }
    constexpr char kDigits[] = "0123456789abcdef";
    shown += std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
  }
  const std::string line =
      "left out an entry of the service whose name cannot be a file name: \"" + shown + "\"\n";
  std::fputs(line.c_str(), stderr);
}

std::unique_ptr<KessaClient> clientFor(const Configuration& configuration,
                                       const std::filesystem::path& folder) {
  std::string endpoint;
  try {
    endpoint = KessaClient::validatedURL(configuration.endpoint);
  } catch (const KessaFailure& failure) {
    // The refusal's own words are the sign-in's, about an address the user types.
    throw KessaFailure(failure.status(),
                       std::string(JournalHost::kNotAnEndpoint) + Configuration::kWriteAgain);
  }
  const ContentCacheLocation cache =
      configuration.cacheSupportDirectory
          ? ContentCacheLocation::managed(*configuration.cacheSupportDirectory)
          : ContentCacheLocation::driveDirectory(folder);
  const auto metrics = folder / "network.json";
  const auto policy = folder / "network-policy.json";
  if (configuration.journalBinding) {
    return std::make_unique<KessaClient>(endpoint, configuration.token,
                                         *configuration.journalBinding, metrics, policy, cache);
  }
  return std::make_unique<KessaClient>(endpoint, configuration.token, metrics, policy, cache);
}

// Widens a pipe to 1 MiB (the system's usual limit for a user), so that a 1 MiB read or write
// crosses in two fills rather than in twenty turns of writer and reader through the default
// 64 KiB. Best effort: a descriptor that is no pipe, or a user over the pipe memory limit, keeps
// the size it has.
void widenPipe(int fd) { ::fcntl(fd, F_SETPIPE_SZ, 1024 * 1024); }

// What runs while serving, stopped in the fixed order by stop().
class Serving {
 public:
  Serving(const std::filesystem::path& folder, const Configuration& configuration,
          const MutationJournal::Quotas& quotas)
      : client_(clientFor(configuration, folder)),
        activity_(folder / FileSyncActivity::kFileName),
        saving_([this](std::stop_token stop) { activity_.saveWhenDue(stop); }),
        drive_(folder / "write-journal", *client_, configuration.drive, options(quotas)),
        echoCheck_(*client_, configuration.drive, echoes_) {
    try {
      drive_.start();
      channel_ = ChangeChannel::fromEnvironment();
      control_.emplace(folder, [this](const LocalHistoryRestore& request, std::stop_token) {
        FileEntry restored = drive_.restoreLocalVersion(request);
        // The app is told the version is back: it is on disk first.
        drive_.sync();
        try {
          if (channel_) channel_->notify();
        } catch (const std::exception&) {
          // The restore stands; the helper only misses one notice.
        }
        return restored;
      });
    } catch (...) {
      closeDrive();
      throw;
    }
    if (channel_) {
      feed_.emplace(*client_, configuration.drive, folder / "change-cursor.json");
      feeding_ = std::jthread([this](std::stop_token stop) {
        feed_->run(
            [this] {
              drive_.remoteDidChange();
              channel_->notify();
            },
            stop,
            [this](std::int64_t since, const RemoteChangeFeed::Batch& batch,
                   std::stop_token token) { return echoCheck_.onlyEchoes(since, batch, token); },
            [this] { return drive_.uploading(); });
      });
    }
  }

  JournalMountService& service() { return service_; }

  // Closes the control server, ends the feed and closes the drive. Throws the drive's close
  // failure unless `ignoreClose`.
  void stop(bool ignoreClose) {
    if (control_) control_->close();
    if (feeding_.joinable()) {
      feeding_.request_stop();
      feeding_.join();
    }
    if (ignoreClose) {
      closeDrive();
    } else {
      drive_.close();
    }
  }

 private:
  JournalDrive::Options options(const MutationJournal::Quotas& quotas) {
    JournalDrive::Options options;
    options.quotas = quotas;
    options.monitorNetwork = true;
    options.initialNetworkAvailable = true;
    options.activity = &activity_;
    options.leftOut = tellLeftOut;
    // A change reaches the disk at the helper's sync requests (its fsyncs, closes after writing,
    // flushes and write-throughs) and within a moment otherwise, not at every change.
    options.syncOnRequest = true;
    // The receipts are noted on their way in, so the feed knows the echo of each.
    options.transport = std::make_unique<EchoRecordingTransport>(
        std::make_unique<CloudJournalTransport>(*client_), echoes_);
    return options;
  }
  void closeDrive() noexcept {
    try {
      drive_.close();
    } catch (const std::exception&) {
      // A failure that is already being reported wins over this one.
    }
  }

  std::unique_ptr<KessaClient> client_;
  FileSyncActivity activity_;
  // Saves the upload list's last change once it is due, while nothing else changes it.
  std::jthread saving_;
  CommittedEchoes echoes_;  // before the drive, whose transport notes into it
  JournalDrive drive_;
  RemoteEchoCheck echoCheck_;
  std::optional<ChangeChannel> channel_;
  std::optional<LocalHistoryControlServer> control_;
  std::optional<RemoteChangeFeed> feed_;
  JournalMountService service_{drive_};
  std::jthread feeding_;  // last: stopped before what it uses
};

}  // namespace

std::string JournalHost::stopLine(std::int64_t status, const std::string& message) {
  std::string line = "Journal host stopped (status " + std::to_string(status) + ")";
  line += message.empty() ? "." : ": " + message;
  // One line, whatever the message holds.
  for (char& character : line) {
    if (static_cast<unsigned char>(character) < 0x20) character = ' ';
  }
  return line + " Pending changes are preserved.\n";
}

void JournalHost::run(const std::filesystem::path& folder, const std::string& drive, int input,
                      int output, const MutationJournal::Quotas& quotas) {
  if (!KessaIdentity::uuid(drive)) throw KessaFailure(KessaFailure::kInvalidInput, kNotADrive);
  const Configuration configuration = Configuration::load(folder);
  if (configuration.drive != drive) {
    throw KessaFailure(KessaFailure::kInvalidInput, "mount.json is for another drive than " +
                                                        drive + "." + Configuration::kWriteAgain);
  }
  if (configuration.token.empty()) throw KessaFailure(KessaFailure::kInvalidInput, kNoToken);
  const MountSlots slots = MountSlots::fromEnvironment();
  std::optional<Serving> started;
  try {
    started.emplace(folder, configuration, quotas);
  } catch (const TransportError& failure) {
    // A drive never served from this computer needs the service to start.
    throw KessaFailure(KessaFailure::kUnavailable, "The service at " + configuration.endpoint +
                                                       " did not answer (" + failure.what() + ")." +
                                                       kCheckService);
  }
  Serving& serving = *started;
  widenPipe(input);
  widenPipe(output);
  try {
    RequestLoop::run(input, output, slots, [&serving](const MountRequest& request) {
      return serving.service().perform(request);
    });
  } catch (...) {
    serving.stop(true);
    throw;
  }
  serving.stop(false);
}

}  // namespace kessa::journalhost
