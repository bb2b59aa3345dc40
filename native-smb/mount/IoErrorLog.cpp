#include "native-smb/mount/IoErrorLog.h"

#include <unistd.h>

#include <cerrno>

namespace nativemount {

void IoErrorLog::note(const std::string& operation, const std::string& subject,
                      const std::string& cause) {
  if (quiet_) return;
  {
    kessa::MutexLock lock(mutex_);
    if (!seen_.insert(operation + "\n" + cause).second) return;
  }
  sink_("Native mount transport: input/output error in " + operation + " of " + subject + ": " +
        cause);
}

std::system_error IoErrorLog::failure(const std::string& operation, const std::string& subject,
                                      const std::string& cause) {
  note(operation, subject, cause);
  return std::system_error(EIO, std::generic_category(), operation + ": " + cause);
}

void IoErrorLog::standardError(const std::string& line) {
  const std::string text = line + "\n";
  // One write, so lines of several threads never mix; a log that cannot be written is dropped.
  [[maybe_unused]] const ssize_t wrote = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace nativemount
