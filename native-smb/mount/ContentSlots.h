// The slots of the content region the helper shares with its journal host, handed out one
// request at a time: a slot taken is named by no other request until its lease ends, so a read's
// data can stay in its slot while it is passed on (the FUSE reply written from it) as other
// requests go on in the other slots. Slots go out in turn among the free ones, so consecutive
// requests name different slots and a reply naming an earlier request's slot shows as stale.
// Safe for concurrent use; a Lease belongs to one thread at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ContentRegion.h"
#include "platform/Mutex.h"

namespace nativemount {

class ContentSlots {
 public:
  explicit ContentSlots(kessa::ContentRegion region);
  ContentSlots(const ContentSlots&) = delete;
  ContentSlots& operator=(const ContentSlots&) = delete;

  // One slot held until the lease is destroyed or moved from. Movable, not copyable.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    std::size_t index() const { return index_; }
    // The slot's bytes, which the holder alone uses while the lease lasts.
    std::span<std::uint8_t> bytes() const;

   private:
    friend class ContentSlots;
    Lease(ContentSlots& slots, std::size_t index) : slots_(&slots), index_(index) {}

    ContentSlots* slots_;
    std::size_t index_;
  };

  // The next free slot in turn, waiting until one is free. Every slot lent and none given back
  // waits for ever, so a holder never takes a second lease while it waits on another.
  Lease take();

  std::size_t slots() const { return region_.slots(); }
  std::size_t slotBytes() const { return region_.slotBytes(); }

 private:
  void giveBack(std::size_t index);

  const kessa::ContentRegion region_;
  kessa::Mutex mutex_;
  std::condition_variable_any freed_;
  std::vector<bool> taken_ GUARDED_BY(mutex_);
  std::size_t next_ GUARDED_BY(mutex_) = 0;
};

}  // namespace nativemount
