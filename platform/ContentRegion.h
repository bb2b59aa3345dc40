// A memory region two processes share, cut in slots of equal size: a sealed memory file
// (memfd) mapped by each, through which one hands the other bytes without copying them through
// a pipe (docs/mount-frames.md, "Content outside the frame"). The maker seals its size, so the
// other side can neither shrink it under the maker's mapping (a read past a shrunk end would be
// a SIGBUS) nor grow it; the adopter accepts only a region sealed so. Either side may write any
// slot at any time: the region holds bytes, never anything the holder trusts for its own
// bounds. One owner; movable, not copyable; the slots' bytes are as safe for concurrent use as
// plain memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/UniqueFd.h"

namespace kessa {

class ContentRegion {
 public:
  // A new region of `slots` slots of `slotBytes` bytes each, zero-filled, sealed against
  // resizing. Its descriptor is close-on-exec. Throws std::system_error when the memory file
  // cannot be made, sized, sealed or mapped; std::invalid_argument for no slots or no bytes.
  static ContentRegion create(std::size_t slots, std::size_t slotBytes);
  // The region of `fd`, which another process made with create(…, slotBytes) and handed over.
  // Throws std::invalid_argument when `fd` is no memory file sealed against shrinking and
  // growing, or its size is not 1 to `maximumSlots` slots of `slotBytes`; std::system_error
  // when it cannot be mapped.
  static ContentRegion adopt(UniqueFd fd, std::size_t slotBytes, std::size_t maximumSlots);

  ContentRegion(ContentRegion&& other) noexcept;
  ContentRegion& operator=(ContentRegion&& other) noexcept;
  ContentRegion(const ContentRegion&) = delete;
  ContentRegion& operator=(const ContentRegion&) = delete;
  ~ContentRegion();

  // The memory file, to hand to the other process (kept open here).
  int fd() const { return fd_.get(); }
  std::size_t slots() const { return slots_; }
  std::size_t slotBytes() const { return slotBytes_; }
  // The bytes of slot `index`. REQUIRES: index < slots().
  std::span<std::uint8_t> slot(std::size_t index) const;

 private:
  ContentRegion(UniqueFd fd, std::size_t slots, std::size_t slotBytes);

  UniqueFd fd_;
  std::size_t slots_ = 0;
  std::size_t slotBytes_ = 0;
  std::uint8_t* base_ = nullptr;
};

}  // namespace kessa
