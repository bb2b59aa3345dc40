/*
 * Makes or takes over a shared memory file of fixed size and keeps it mapped while the object
 * lives. create sizes and seals a new file, adopt checks the seals and size of a received one, and
 * both pass the descriptor to the private constructor, which maps it. A move leaves the source
 * with a null base_, so each mapping is released by one owner.
 */
#include "platform/ContentRegion.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kessa {
namespace {

constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;

// Reads errno, so it must directly follow the call that failed.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

ContentRegion ContentRegion::create(std::size_t slots, std::size_t slotBytes) {
  if (slots == 0 || slotBytes == 0) throw std::invalid_argument("a content region needs slots");
  UniqueFd fd(::memfd_create("kessa-content", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) fail("memfd_create");
  // Must come before the seals: F_SEAL_GROW would refuse to extend the still empty file.
  if (::ftruncate(fd.get(), static_cast<off_t>(slots * slotBytes)) != 0) fail("ftruncate");
  // F_SEAL_SEAL: no seal can be added later, so neither side can stop the other's writes.
  if (::fcntl(fd.get(), F_ADD_SEALS, kSizeSeals | F_SEAL_SEAL) != 0) fail("F_ADD_SEALS");
  return ContentRegion(std::move(fd), slots, slotBytes);
}

ContentRegion ContentRegion::adopt(UniqueFd fd, std::size_t slotBytes, std::size_t maximumSlots) {
  // Seals are checked before the size is read: once both are in place, the size fstat reports can
  // no longer change before the mapping is made.
  const int seals = ::fcntl(fd.get(), F_GET_SEALS);
  if (seals < 0 || (seals & kSizeSeals) != kSizeSeals) {
    throw std::invalid_argument("the content region is not a memory file of fixed size");
  }
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || slotBytes == 0) {
    throw std::invalid_argument("the content region is not a memory file of fixed size");
  }
  const auto size = static_cast<std::size_t>(facts.st_size);
  // With 4096-byte slots, 12288 bytes make 3 slots and 10000 bytes are refused. The zero test on
  // slotBytes above keeps the division defined.
  if (size == 0 || size % slotBytes != 0 || size / slotBytes > maximumSlots) {
    throw std::invalid_argument("the content region's size is not a number of slots");
  }
  return ContentRegion(std::move(fd), size / slotBytes, slotBytes);
}

ContentRegion::ContentRegion(UniqueFd fd, std::size_t slots, std::size_t slotBytes)
    : fd_(std::move(fd)), slots_(slots), slotBytes_(slotBytes) {
  void* mapped =
      ::mmap(nullptr, slots_ * slotBytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
  if (mapped == MAP_FAILED) fail("mmap");
  base_ = static_cast<std::uint8_t*>(mapped);
}

ContentRegion::ContentRegion(ContentRegion&& other) noexcept
    : fd_(std::move(other.fd_)),
      slots_(std::exchange(other.slots_, 0)),
      slotBytes_(std::exchange(other.slotBytes_, 0)),
      base_(std::exchange(other.base_, nullptr)) {}

ContentRegion& ContentRegion::operator=(ContentRegion&& other) noexcept {
  if (this != &other) {
    // The old mapping's length comes from the old slots_ and slotBytes_, so it is unmapped before
    // they are overwritten.
    if (base_ != nullptr) ::munmap(base_, slots_ * slotBytes_);
    fd_ = std::move(other.fd_);
    slots_ = std::exchange(other.slots_, 0);
    slotBytes_ = std::exchange(other.slotBytes_, 0);
    base_ = std::exchange(other.base_, nullptr);
  }
  return *this;
}

ContentRegion::~ContentRegion() {
  if (base_ != nullptr) ::munmap(base_, slots_ * slotBytes_);
}

std::span<std::uint8_t> ContentRegion::slot(std::size_t index) const {
  return {base_ + index * slotBytes_, slotBytes_};
}

}  // namespace kessa
