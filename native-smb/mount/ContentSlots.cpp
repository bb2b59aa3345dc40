/*
 * Lends slots through move-only leases: take() marks a slot under the mutex, and the end of its
 * lease unmarks it and wakes a waiter. The holder reaches the slot's bytes without the mutex,
 * since the slot is lent to no one else meanwhile.
 */
#include "native-smb/mount/ContentSlots.h"

#include <optional>
#include <utility>

namespace nativemount {

ContentSlots::ContentSlots(kessa::ContentRegion region)
    : region_(std::move(region)), taken_(region_.slots(), false) {}

ContentSlots::Lease::Lease(Lease&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), index_(other.index_) {}

ContentSlots::Lease& ContentSlots::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The slot held so far goes back first; overwriting its index would leave it taken for ever.
    if (slots_ != nullptr) slots_->giveBack(index_);
    slots_ = std::exchange(other.slots_, nullptr);
    index_ = other.index_;
  }
  return *this;
}

ContentSlots::Lease::~Lease() {
  if (slots_ != nullptr) slots_->giveBack(index_);
}

std::span<std::uint8_t> ContentSlots::Lease::bytes() const { return slots_->region_.slot(index_); }

ContentSlots::Lease ContentSlots::take() {
  kessa::MutexLock lock(mutex_);
  const auto freeSlot = [this]() -> std::optional<std::size_t> {
    mutex_.assertHeld();
    for (std::size_t step = 0; step < taken_.size(); ++step) {
      // With 4 slots and next_ at 3, the order tried is 3, 0, 1, 2.
      const std::size_t index = (next_ + step) % taken_.size();
      if (!taken_[index]) return index;
    }
    return std::nullopt;
  };
  std::optional<std::size_t> found;
  lock.wait(freed_, std::stop_token(), [&] {
    found = freeSlot();
    return found.has_value();
  });
  taken_[*found] = true;
  next_ = (*found + 1) % taken_.size();
  return Lease(*this, *found);
}

void ContentSlots::giveBack(std::size_t index) {
  {
    kessa::MutexLock lock(mutex_);
    taken_[index] = false;
  }
  freed_.notify_one();
}

}  // namespace nativemount
