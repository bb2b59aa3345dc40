/*
 * Hands out memory leases backed by locked slab files, so that several processes stay within one
 * limit. reserve() counts this process's bytes in used_ and takes just enough slab locks to cover
 * them; a Lease returns its bytes through release(), which drops the slabs no longer needed.
 * Between calls the number of slabs held equals slabsFor(used_). Pressure notices enter through
 * setPressure(), which updates the state under the lock and calls the observers after leaving it.
 */
#include "KessaCore/network/SharedMemoryBudget.h"

#include <string>
#include <system_error>
#include <utility>

#include "platform/HeapRetention.h"
#include "platform/PrivateFiles.h"

namespace kessa {
namespace {

// Rounds up to whole slabs: 0 bytes need 0, 1 byte needs 1, 1,048,576 bytes need 1 and 1,048,577
// need 2.
std::int64_t slabsFor(std::int64_t bytes) {
  return (bytes + SharedMemoryBudget::kSlabBytes - 1) / SharedMemoryBudget::kSlabBytes;
}

// The folder made standard, with symbolic links resolved as far as it exists.
std::filesystem::path canonicalFolder(const std::filesystem::path& support) {
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(support, error);
  // The fallback tidies the path by its text alone, so symbolic links stay unresolved here.
  if (error) resolved = std::filesystem::absolute(support, error).lexically_normal();
  return resolved;
}

struct Registry {
  Mutex mutex;
  std::map<std::string, std::weak_ptr<SharedMemoryBudget>> budgets GUARDED_BY(mutex);
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: budgets may outlive statics
  return *instance;
}

}  // namespace

SharedMemoryBudget::Lease::Lease(std::shared_ptr<SharedMemoryBudget> owner, std::int64_t bytes)
    : owner_(std::move(owner)), bytes_(bytes) {}

// The source is left without an owner and with 0 bytes, so its destructor gives nothing back.
SharedMemoryBudget::Lease::Lease(Lease&& other) noexcept
    : owner_(std::move(other.owner_)), bytes_(std::exchange(other.bytes_, 0)) {}

SharedMemoryBudget::Lease& SharedMemoryBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The bytes held so far go back first; overwriting them would leave them counted in used_ for
    // good.
    giveBack();
    owner_ = std::move(other.owner_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

SharedMemoryBudget::Lease::~Lease() { giveBack(); }

void SharedMemoryBudget::Lease::giveBack() {
  // Clearing owner_ first makes a second call do nothing. The exchanged pointer lives until
  // release() returns, so the budget cannot be destroyed in the middle of it, even when this was
  // its last owner.
  if (owner_) std::exchange(owner_, nullptr)->release(bytes_);
}

SharedMemoryBudget::Observation::Observation(std::shared_ptr<SharedMemoryBudget> owner,
                                             std::uint64_t id)
    : owner_(std::move(owner)), id_(id) {}

SharedMemoryBudget::Observation::Observation(Observation&& other) noexcept
    : owner_(std::move(other.owner_)), id_(other.id_) {}

SharedMemoryBudget::Observation& SharedMemoryBudget::Observation::operator=(
    Observation&& other) noexcept {
  if (this != &other) {
    unregister();
    owner_ = std::move(other.owner_);
    id_ = other.id_;
  }
  return *this;
}

SharedMemoryBudget::Observation::~Observation() { unregister(); }

void SharedMemoryBudget::Observation::unregister() {
  if (owner_) std::exchange(owner_, nullptr)->unregister(id_);
}

std::shared_ptr<SharedMemoryBudget> SharedMemoryBudget::shared(
    const std::filesystem::path& support) {
  const auto folder = canonicalFolder(support);
  Registry& budgets = registry();
  // Held from lookup to insertion, so two threads asking for one folder cannot each make a budget.
  MutexLock lock(budgets.mutex);
  // Indexing adds an empty entry for an unknown folder; the sweep below removes it together with
  // the expired ones.
  if (auto live = budgets.budgets[folder.string()].lock()) return live;
  std::erase_if(budgets.budgets, [](const auto& entry) { return entry.second.expired(); });
  auto budget = create(folder, MemoryPressureSource::system());
  budgets.budgets[folder.string()] = budget;
  return budget;
}

std::shared_ptr<SharedMemoryBudget> SharedMemoryBudget::create(
    const std::filesystem::path& support, std::unique_ptr<MemoryPressureSource> pressure) {
  return std::make_shared<SharedMemoryBudget>(Passkey{}, support, std::move(pressure));
}

SharedMemoryBudget::SharedMemoryBudget(Passkey, std::filesystem::path support,
                                       std::unique_ptr<MemoryPressureSource> pressure)
    : control_(std::move(support) / "MemoryControl"), pressure_(std::move(pressure)) {
  // The destructor stops the source before anything else, so `this` outlives every notice.
  pressure_->start([this](MemoryPressureSource::Level level) {
    setPressure(level != MemoryPressureSource::Level::normal);
  });
}

// Without this reset, members would go in reverse order of declaration: the mutex and the
// observers would be destroyed while the source could still call setPressure().
SharedMemoryBudget::~SharedMemoryBudget() { pressure_.reset(); }

std::optional<SharedMemoryBudget::Lease> SharedMemoryBudget::reserve(std::int64_t bytes) {
  // Checked before the sum below, which therefore cannot overflow: both terms are at most kLimit.
  if (bytes < 1 || bytes > kLimit) return std::nullopt;
  MutexLock lock(mutex_);
  if (pressured_ || used_ + bytes > kLimit) return std::nullopt;
  // Example: with 1.5 MiB in use, 2 slabs are held. Another 0.5 MiB still needs 2 and touches no
  // file; another 1 MiB needs 3, so one more is taken.
  const auto needed = static_cast<std::size_t>(slabsFor(used_ + bytes));
  if (slabs_.size() < needed) {
    std::vector<int> taken;
    try {
      PrivateFiles().folder(control_);
      for (int number = 0; number < kSlabCount && slabs_.size() < needed; ++number) {
        // The numbers held may have gaps, since other processes own slabs too, so each one is
        // looked up.
        if (slabs_.contains(number)) continue;
        if (auto slab = take(number)) {
          slabs_.emplace(number, std::move(*slab));
          taken.push_back(number);
        }
      }
    } catch (...) {
      // Refusals are not reported: the caller simply keeps the bytes out of memory.
      rollback(taken);
      return std::nullopt;
    }
    if (slabs_.size() < needed) {
      // All or nothing: only the slabs of this call are freed, as the earlier ones still back
      // existing leases.
      rollback(taken);
      return std::nullopt;
    }
  }
  used_ += bytes;
  // The temporary lease moved into the result has no owner left, so its destructor does not call
  // release(), which would lock mutex_ again.
  return Lease(shared_from_this(), bytes);
}

SharedMemoryBudget::Observation SharedMemoryBudget::observePressure(std::function<void()> handler) {
  std::uint64_t id = 0;
  bool pressured = false;
  {
    MutexLock lock(mutex_);
    id = ++nextObserver_;
    // Registering and reading the state under one lock leaves no gap: pressure already in force is
    // reported below, and pressure that begins later finds the handler in observers_.
    observers_.emplace(id, handler);
    pressured = pressured_;
  }
  if (pressured) handler();
  return Observation(shared_from_this(), id);
}

void SharedMemoryBudget::release(std::int64_t bytes) {
  MutexLock lock(mutex_);
  used_ -= bytes;
  // Example: going from 2.5 MiB to 1 MiB in use lowers the need from 3 slabs to 1, so two are
  // freed.
  const auto keep = static_cast<std::size_t>(slabsFor(used_));
  // The highest slabs go first, so every process keeps to the lowest numbers it can get.
  while (slabs_.size() > keep) slabs_.erase(std::prev(slabs_.end()));
}

void SharedMemoryBudget::unregister(std::uint64_t id) {
  MutexLock lock(mutex_);
  observers_.erase(id);
}

void SharedMemoryBudget::setPressure(bool pressured) {
  // Observers are copied out and called after the lock is released, because dropping a cache
  // destroys leases, and release() takes the same lock.
  std::vector<std::function<void()>> toCall;
  bool began = false;
  {
    MutexLock lock(mutex_);
    // Only the change from no pressure to pressure counts; a repeated notice calls nobody.
    began = pressured && !pressured_;
    if (began) {
      for (const auto& [id, observer] : observers_) toCall.push_back(observer);
    }
    pressured_ = pressured;
  }
  for (const auto& observer : toCall) observer();
  // What the observers dropped goes back to the system, not only to this process's heap.
  if (began) HeapRetention::giveBack();
}

std::optional<FileLock> SharedMemoryBudget::take(int number) const {
  return PrivateFiles().lock(control_ / ("slab-" + std::to_string(number) + ".lock"),
                             PrivateFiles::Check::oneName, false);
}

void SharedMemoryBudget::rollback(const std::vector<int>& taken) {
  for (int number : taken) slabs_.erase(number);
}

}  // namespace kessa
