// A mutex the thread-safety analysis understands, and its scoped lock. Mutex is safe for
// concurrent use; a MutexLock belongs to the thread that made it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/ThreadAnnotations.h"

namespace kessa {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() RELEASE() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  bool try_lock() TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }

  // For code the analysis cannot follow to its lock (an object handed out only under it): tells
  // the analysis this thread holds the mutex, and checks that it does, ending the process
  // otherwise. Only the holder itself can see its own id here, so the relaxed read suffices.
  void assertHeld() const ASSERT_CAPABILITY(this) {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return;
    std::fputs("kessa::Mutex::assertHeld: the mutex is not held by this thread\n", stderr);
    std::abort();
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (locked_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Drops the lock early, before a call-out or a wait that must not hold it.
  void unlock() RELEASE() {
    mutex_.unlock();
    locked_ = false;
  }
  // REQUIRES: unlock() was called.
  void relock() ACQUIRE() {
    mutex_.lock();
    locked_ = true;
  }

  // Waits on `condition` with the lock released meanwhile; returns when `ready()` holds or
  // `token` asks to stop (then false).
  template <class Predicate>
  bool wait(std::condition_variable_any& condition, std::stop_token token, Predicate ready) {
    return condition.wait(mutex_, token, ready);
  }
  // The same, giving up at `deadline`: false when `ready()` still does not hold then, or when
  // `token` asked to stop.
  template <class Clock, class Duration, class Predicate>
  bool waitUntil(std::condition_variable_any& condition, std::stop_token token,
                 const std::chrono::time_point<Clock, Duration>& deadline, Predicate ready) {
    return condition.wait_until(mutex_, token, deadline, ready);
  }

 private:
  Mutex& mutex_;
  bool locked_ = true;
};

}  // namespace kessa
