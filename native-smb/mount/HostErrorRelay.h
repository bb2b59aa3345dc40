// The journal host's standard error as the helper passes it on: every byte the host writes is
// copied to the helper's own standard error as it comes, and the last line is kept, so that the
// helper's own failure line can name why the host stopped. One thread copies from construction
// until the host's end of the pipe closes; safe for concurrent use.
#pragma once

#include <condition_variable>
#include <optional>
#include <string>
#include <thread>

#include "platform/Mutex.h"
#include "platform/UniqueFd.h"

namespace nativemount {

class HostErrorRelay {
 public:
  // The longest line kept; a longer one keeps its beginning.
  static constexpr std::size_t kLongestLine = 1024;

  // Copies from `from` (the read end of the host's standard error) to `to`, which must stay open
  // for the relay's life.
  HostErrorRelay(kessa::UniqueFd from, int to);
  // Waits for the end of the host's standard error: the host must be gone or going.
  ~HostErrorRelay();
  HostErrorRelay(const HostErrorRelay&) = delete;
  HostErrorRelay& operator=(const HostErrorRelay&) = delete;

  // The last non-empty line the host wrote (without its line end), once its standard error has
  // ended or `milliseconds` have passed; none when it wrote none.
  std::optional<std::string> lastLine(int milliseconds);

 private:
  void copy(int to);

  const kessa::UniqueFd from_;
  kessa::Mutex mutex_;
  std::condition_variable_any ended_;
  std::string current_ GUARDED_BY(mutex_);  // the line being written
  std::optional<std::string> last_ GUARDED_BY(mutex_);
  bool done_ GUARDED_BY(mutex_) = false;
  std::thread copying_;  // last: started once everything it uses exists
};

}  // namespace nativemount
