// The mount helper's account of the input/output errors (EIO) it returns: the first time a cause
// makes an operation fail so, one line naming the operation, what it was about and the cause
// goes to the log (the helper's standard error, kept as native-helper.log); later failures of an
// operation for a cause already named add nothing, so a broken journal host cannot flood the
// log. A cause is what the journal host or the channel to it said: "the journal host answered
// status 503", "the channel to the journal host broke ...". Safe for concurrent use.
#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <system_error>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace nativemount {

class IoErrorLog {
 public:
  using Sink = std::function<void(const std::string& line)>;

  // Writes each line to `sink`; by default to standard error, as one write.
  explicit IoErrorLog(Sink sink = standardError) : sink_(std::move(sink)) {}

  // Notes that `operation` of `subject` (a path or an inode text) failed with EIO for `cause`:
  // "Native mount transport: input/output error in <operation> of <subject>: <cause>", written
  // the first time `operation` fails for `cause`.
  void note(const std::string& operation, const std::string& subject, const std::string& cause);
  // note(), then the error to throw: EIO, named by the operation.
  std::system_error failure(const std::string& operation, const std::string& subject,
                            const std::string& cause);

  // While `quiet`, nothing is written or remembered as named: for a caller that reports its
  // failures itself (the helper's probe at start, whose failure is its last line).
  void setQuiet(bool quiet) { quiet_ = quiet; }

  static void standardError(const std::string& line);

 private:
  const Sink sink_;
  std::atomic<bool> quiet_{false};
  kessa::Mutex mutex_;
  std::set<std::string> seen_ GUARDED_BY(mutex_);
};

}  // namespace nativemount
