// The first failure of an open file's writes. Once one write of a handle has failed, every later
// write and sync of that handle fails with the same error until it is closed: the writes a
// client sends one after another without waiting (pipelined SMB WRITEs, a FUSE write-back) would
// otherwise go on after the refused one, and the file would be journaled, then uploaded, with
// zeros its user never wrote where the refused bytes belonged. The journal bridge looks at it and
// records into it inside its exchange, so a write that waited behind the failing one is refused
// too. Lock-free; safe for concurrent use.
#pragma once

#include <atomic>
#include <system_error>

namespace nativemount {

class WriteFailure {
 public:
  // The error of the first failed write; none while every write succeeded.
  std::error_code error() const {
    const int number = errno_.load();
    return number == 0 ? std::error_code() : std::error_code(number, std::generic_category());
  }
  // Keeps the POSIX error `error` unless one is kept already; none is ignored.
  void record(std::error_code error) {
    int none = 0;
    if (error) errno_.compare_exchange_strong(none, error.value());
  }

 private:
  std::atomic<int> errno_{0};
};

}  // namespace nativemount
