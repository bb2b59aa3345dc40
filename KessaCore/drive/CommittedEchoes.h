// What this journal's own committed changes left at the service, by path: the version (`head`)
// of the entry a receipt returned, or that the path was deleted. The change feed reads it to
// tell the service's echo of this drive's uploads from changes made elsewhere
// (docs/remote-change-feed.md, "Echoes").
//
// Kept in memory only and bounded: the oldest paths are forgotten first, and a forgotten path
// reads as unknown, which the feed treats as a change from elsewhere. It also knows which sends
// are under way, so the feed can let a receipt arrive before judging the state that send made.
// Safe for concurrent use: one mutex guards the marks and the sends, held only for their work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "KessaCore/journal/JournalRequest.h"
#include "platform/Bytes.h"
#include "platform/Mutex.h"

namespace kessa {

class CommittedEchoes {
 public:
  // The last state one of this journal's changes gave a path.
  struct Mark {
    bool deleted = false;
    std::optional<std::string> head;  // the receipt's version; none for a deletion
    friend bool operator==(const Mark&, const Mark&) = default;
  };

  static constexpr std::size_t kDefaultCapacity = 16384;

  explicit CommittedEchoes(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // Brackets one send of a saved change: begin() before it, finish() after it with the reply
  // when it succeeded, none when it failed. A reply to a "delete" marks its "path" deleted; any
  // other reply that is an entry marks the entry's path with its head, and a "rename" also
  // marks its source "path" deleted; a reply of another form marks nothing. Never throws for
  // the request's or the reply's form.
  std::uint64_t begin() EXCLUDES(mutex_);
  void finish(std::uint64_t ticket, const JournalRequest& request, const Bytes* reply)
      EXCLUDES(mutex_);
  // The ticket the next begin() will give.
  std::uint64_t nextTicket() const EXCLUDES(mutex_);
  // Waits until every send whose ticket is below `ticket` has finished; false when `stop` came
  // first.
  bool awaitSends(std::uint64_t ticket, std::stop_token stop) const EXCLUDES(mutex_);

  // The mark of `path` exactly as the service spells it; none when this journal did not
  // change it (or it was forgotten).
  std::optional<Mark> mark(const std::string& path) const EXCLUDES(mutex_);

 private:
  struct Kept {
    Mark mark;
    std::uint64_t serial = 0;  // when it was marked, for forgetting the oldest first
  };
  void keep(const std::string& path, Mark mark) REQUIRES(mutex_);
  // The marks `request` and its `reply` give, as finish() describes.
  static std::vector<std::pair<std::string, Mark>> marksOf(const JournalRequest& request,
                                                           ByteView reply);

  const std::size_t capacity_;
  mutable Mutex mutex_;
  std::map<std::string, Kept> marks_ GUARDED_BY(mutex_);
  std::map<std::uint64_t, std::string> order_ GUARDED_BY(mutex_);  // serial -> path
  std::uint64_t nextSerial_ GUARDED_BY(mutex_) = 0;
  std::uint64_t nextTicket_ GUARDED_BY(mutex_) = 0;
  std::set<std::uint64_t> sending_ GUARDED_BY(mutex_);  // tickets begun, not finished
  mutable std::condition_variable_any sent_;
};

}  // namespace kessa
