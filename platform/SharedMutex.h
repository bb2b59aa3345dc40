// A reader-writer mutex the thread-safety analysis understands, with its two scoped locks: many
// readers at once, or one writer. For state that is read far more often than it is changed. A
// waiting writer goes before readers that arrive after it, so a steady stream of readers cannot
// keep it out. SharedMutex is safe for concurrent use; a lock belongs to the thread that made it.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <stop_token>

#include "platform/ThreadAnnotations.h"

namespace kessa {

class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex();
  ~SharedMutex();
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE();
  void unlock() RELEASE();
  void lock_shared() ACQUIRE_SHARED();
  void unlock_shared() RELEASE_SHARED();

 private:
  pthread_rwlock_t lock_;
};

class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReaderLock() RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Waits on `condition` with the lock released meanwhile; returns when `ready()` holds or
  // `token` asks to stop (then false).
  template <class Predicate>
  bool wait(std::condition_variable_any& condition, std::stop_token token, Predicate ready) {
    return condition.wait(mutex_, token, ready);
  }

 private:
  SharedMutex& mutex_;
};

}  // namespace kessa
