// Decodes previews in the contained helper program (VarnexThumbnailer, docs/thumbnail-helper.md),
// so a hostile file cannot crash the app, write files or reach the network. It keeps one helper
// process per render slot: each render takes a free slot (waiting for one when all are busy),
// starts the slot's helper when it has none (from the given path, never through PATH), sends the
// request, answers block requests from the render's RangeSource, and checks the reply.
// Every send and receive of a render waits at most until the render's time and the grace period
// have passed. A helper that exits, breaks the protocol, or is still not reading or answering
// then is killed and reaped; that render gives none and the slot starts a new helper next time.
//
// Safe for concurrent use; the lock guards the slots' bookkeeping only and is never held while a
// helper is spoken to.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <vector>

#include "VarnexKessa/previews/PreviewDecoder.h"
#include "platform/Mutex.h"
#include "platform/UniqueFd.h"

namespace varnex {

class HelperDecoder : public PreviewDecoder {
 public:
  static constexpr int kDefaultHelpers = 2;
  static constexpr double kDefaultGraceSeconds = 1.0;

  struct Options {
    std::filesystem::path program = installed();
    int helpers = kDefaultHelpers;
    double graceSeconds = kDefaultGraceSeconds;
  };

  // "VarnexThumbnailer" in the helpers' folder of this process's install layout.
  static std::filesystem::path installed();

  // Starts nothing yet.
  explicit HelperDecoder(Options options);
  HelperDecoder() : HelperDecoder(Options{}) {}
  // Kills and reaps every helper.
  ~HelperDecoder() override;
  HelperDecoder(const HelperDecoder&) = delete;
  HelperDecoder& operator=(const HelperDecoder&) = delete;

  std::optional<QImage> decode(kessa::ByteView data, const PreviewType& type,
                               std::string_view fileExtension, double seconds,
                               std::stop_token stop) override EXCLUDES(mutex_);
  std::optional<QImage> decodeRanged(RangeSource& source, const PreviewType& type,
                                     std::string_view fileExtension, double seconds,
                                     std::stop_token stop) override EXCLUDES(mutex_);

  // The process ids of the helpers running now.
  std::vector<pid_t> helperPidsForTesting() const EXCLUDES(mutex_);

 private:
  struct Helper {
    pid_t pid = -1;
    kessa::UniqueFd socket;
  };

  // Takes a free slot's helper (not started when pid is -1), waiting while none is free; none
  // when `stop` asks first.
  std::optional<Helper> take(const std::stop_token& stop) EXCLUDES(mutex_);
  void giveBack(Helper helper) EXCLUDES(mutex_);
  // Starts `helper`'s process; false when it cannot be started.
  bool start(Helper& helper) EXCLUDES(mutex_);
  // Kills and reaps `helper`'s process, if any; only forgets it when it was reaped already.
  void end(Helper& helper, bool reaped = false) EXCLUDES(mutex_);
  std::optional<QImage> render(kessa::ByteView request, RangeSource* source, double seconds,
                               std::stop_token stop) EXCLUDES(mutex_);

  // Constant after construction.
  const Options options_;

  mutable kessa::Mutex mutex_;
  std::condition_variable_any freed_;
  std::vector<Helper> idle_ GUARDED_BY(mutex_);
  std::vector<pid_t> running_ GUARDED_BY(mutex_);
};

}  // namespace varnex
