// The memory that the in-memory caches of every process sharing one support folder may hold
// together: 64 MiB in slabs of 1 MiB, a slab being owned by whichever process holds the lock of
// its file in "MemoryControl" (format in docs/memory-control.md). It also turns the system's
// memory-pressure notices into one state: while pressure lasts, reservations are refused, and
// observers are told once when it begins so they can drop what they cache.
//
// Safe for concurrent use: one lock serialises reservations, releases, registrations and
// pressure notices; observers are called without it. Made only as a std::shared_ptr; leases and
// observations keep their budget alive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/FileLock.h"
#include "platform/MemoryPressureSource.h"
#include "platform/Mutex.h"

namespace kessa {

class SharedMemoryBudget : public std::enable_shared_from_this<SharedMemoryBudget> {
 public:
  // The slab files and their count are shared by every process: never change.
  static constexpr std::int64_t kLimit = 64 * 1024 * 1024;
  static constexpr std::int64_t kSlabBytes = 1024 * 1024;
  static constexpr int kSlabCount = 64;

  // A share of the budget; destroying it gives the bytes back. Move-only.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    std::int64_t bytes() const { return bytes_; }

   private:
    friend class SharedMemoryBudget;
    Lease(std::shared_ptr<SharedMemoryBudget> owner, std::int64_t bytes);
    void giveBack();

    std::shared_ptr<SharedMemoryBudget> owner_;
    std::int64_t bytes_ = 0;
  };

  // A registered pressure handler; destroying it unregisters the handler. Move-only.
  class Observation {
   public:
    Observation(Observation&& other) noexcept;
    Observation& operator=(Observation&& other) noexcept;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    ~Observation();

   private:
    friend class SharedMemoryBudget;
    Observation(std::shared_ptr<SharedMemoryBudget> owner, std::uint64_t id);
    void unregister();

    std::shared_ptr<SharedMemoryBudget> owner_;
    std::uint64_t id_ = 0;
  };

  // The one live budget of this process for `support` (compared with symbolic links resolved),
  // made with the system's pressure source when there is none. The registry does not keep it
  // alive. Never throws for a bad folder: file problems surface as refused reservations.
  static std::shared_ptr<SharedMemoryBudget> shared(const std::filesystem::path& support);

  // A budget of its own, outside the registry, fed by `pressure`; for tests and tools.
  static std::shared_ptr<SharedMemoryBudget> create(const std::filesystem::path& support,
                                                    std::unique_ptr<MemoryPressureSource> pressure);

  // Stops the pressure source and frees every slab still held.
  ~SharedMemoryBudget();
  SharedMemoryBudget(const SharedMemoryBudget&) = delete;
  SharedMemoryBudget& operator=(const SharedMemoryBudget&) = delete;

  // A lease of `bytes`, or none when `bytes` is outside 1 ... kLimit, memory pressure is in
  // force, this process's leases would pass kLimit, not enough slabs are free, or a file
  // operation failed (the folder or a slab file failing its checks included). Slabs taken by a
  // refused call are freed again. Never throws.
  std::optional<Lease> reserve(std::int64_t bytes) EXCLUDES(mutex_);

  // Registers `handler`, called each time memory pressure begins, from any thread and never with
  // this budget's lock held. When pressure is in force already, calls it once at once on this
  // thread before returning. Keep the observation to stay registered.
  Observation observePressure(std::function<void()> handler) EXCLUDES(mutex_);

  // The folder of the slab files.
  const std::filesystem::path& control() const { return control_; }

 private:
  struct Passkey {};

 public:
  // Use shared() or create().
  SharedMemoryBudget(Passkey, std::filesystem::path support,
                     std::unique_ptr<MemoryPressureSource> pressure);

 private:
  void release(std::int64_t bytes) EXCLUDES(mutex_);
  void unregister(std::uint64_t id) EXCLUDES(mutex_);
  void setPressure(bool pressured) EXCLUDES(mutex_);
  // One non-blocking try at slab `number`: its lock, or none when held elsewhere. Throws
  // std::system_error.
  std::optional<FileLock> take(int number) const;
  // Frees the slabs of `taken`.
  void rollback(const std::vector<int>& taken) REQUIRES(mutex_);

  // Constant after construction.
  const std::filesystem::path control_;
  // Own synchronization; stopped first on destruction, so its handler never outlives `this`.
  std::unique_ptr<MemoryPressureSource> pressure_;

  Mutex mutex_;
  std::map<int, FileLock> slabs_ GUARDED_BY(mutex_);
  std::int64_t used_ GUARDED_BY(mutex_) = 0;
  bool pressured_ GUARDED_BY(mutex_) = false;
  std::uint64_t nextObserver_ GUARDED_BY(mutex_) = 0;
  std::map<std::uint64_t, std::function<void()>> observers_ GUARDED_BY(mutex_);
};

}  // namespace kessa
