// The thumbnail pipeline's memory of failed previews: until a key's mark expires, 30 seconds
// after the failure, the key is answered with no image. At most 128 marks are kept: expired ones
// are dropped before a new mark is counted, and then the one that expires first makes room.
// One thread at a time: the pipeline calls it under its own lock.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace varnex {

class BackoffMarks {
 public:
  static constexpr double kSeconds = 30;
  static constexpr std::size_t kLimit = 128;

  // True while `key` has a mark later than `now` (monotonic seconds).
  bool blocked(const std::string& key, double now) const;
  // Marks `key` until now + 30 s.
  void mark(const std::string& key, double now);
  void remove(const std::string& key) { until_.erase(key); }
  void clear() { until_.clear(); }
  std::size_t count() const { return until_.size(); }

 private:
  std::map<std::string, double> until_;
};

}  // namespace varnex
