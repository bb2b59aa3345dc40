#include "platform/SharedMutex.h"

#include <cerrno>
#include <system_error>

namespace kessa {
namespace {

void check(int result, const char* operation) {
  if (result != 0) throw std::system_error(result, std::generic_category(), operation);
}

}  // namespace

SharedMutex::SharedMutex() {
  pthread_rwlockattr_t attributes;
  check(::pthread_rwlockattr_init(&attributes), "pthread_rwlockattr_init");
  // glibc prefers readers by default, which lets overlapping readers starve a writer.
  ::pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  const int result = ::pthread_rwlock_init(&lock_, &attributes);
  ::pthread_rwlockattr_destroy(&attributes);
  check(result, "pthread_rwlock_init");
}

SharedMutex::~SharedMutex() { ::pthread_rwlock_destroy(&lock_); }

// Lock failures (EDEADLK and the like) are programming errors; they throw std::system_error, as
// std::mutex does.
void SharedMutex::lock() { check(::pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock"); }
void SharedMutex::unlock() { ::pthread_rwlock_unlock(&lock_); }
void SharedMutex::lock_shared() { check(::pthread_rwlock_rdlock(&lock_), "pthread_rwlock_rdlock"); }
void SharedMutex::unlock_shared() { ::pthread_rwlock_unlock(&lock_); }

}  // namespace kessa
