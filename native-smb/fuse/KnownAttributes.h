// What the FUSE front end last learnt of each node's attributes from a reply of the file system,
// so that the kernel's next getattr or lookup of the node is answered without asking again (the
// kernel asks after every change it makes in a folder and after every attribute change, which
// for a program unpacking files is several times a file). An entry holds for the seconds given,
// as long as the kernel itself keeps attributes, and only until the node changes through the
// front end or anything changes elsewhere (changedEverywhere()). A reply that raced with a
// change is not kept: learn() takes the mark made before its request, and the front end notes
// each change it makes both before its request and once the file system has it in order
// (changed(), or changedTo() with the attributes it replied), so no reply that began before
// the change ended is kept. Entries that expired are swept as new ones come, so the table stays
// about the size of one period's nodes. Safe for concurrent use (one mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "native-smb/interface/Stat.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace fusefront {

class KnownAttributes {
 public:
  // `clock` must outlive this; entries hold for `seconds` of its monotonic time.
  KnownAttributes(const kessa::Clock& clock, double seconds) : clock_(clock), seconds_(seconds) {}

  // Made before the request whose reply is learnt: any change noted after it voids the reply.
  using Mark = std::uint64_t;
  Mark mark() const EXCLUDES(mutex_);

  // Keeps `stat` as the attributes of `node`, unless a change was noted since `mark`.
  void learn(std::uint64_t node, const served::Stat& stat, Mark mark) EXCLUDES(mutex_);
  // The attributes kept for `node` while they hold; none otherwise.
  std::optional<served::Stat> known(std::uint64_t node) const EXCLUDES(mutex_);

  // `node` changes (or may have): what was kept for it goes, and replies in flight are void.
  void changed(std::uint64_t node) EXCLUDES(mutex_);
  // `node` changed to `stat` by a request made after `mark`: as changed(), then `stat` is kept
  // unless another change was noted since `mark`.
  void changedTo(std::uint64_t node, const served::Stat& stat, Mark mark) EXCLUDES(mutex_);
  // Something changed that did not come through the front end: everything kept goes.
  void changedEverywhere() EXCLUDES(mutex_);

  // The entries held in memory now, expired or not.
  std::size_t entriesForTesting() const EXCLUDES(mutex_);

 private:
  struct Entry {
    served::Stat stat;
    double learnt = 0;
  };

  // Keeps `stat` for `node` now. REQUIRES: mutex_ held.
  void keep(std::uint64_t node, const served::Stat& stat) REQUIRES(mutex_);

  // Constant after construction.
  const kessa::Clock& clock_;
  const double seconds_;

  mutable kessa::Mutex mutex_;
  Mark changes_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::uint64_t, Entry> entries_ GUARDED_BY(mutex_);
  // The size at which expired entries are swept next.
  std::size_t sweepAt_ GUARDED_BY(mutex_) = kFirstSweep;
  static constexpr std::size_t kFirstSweep = 1024;
};

}  // namespace fusefront
