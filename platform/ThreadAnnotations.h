// Clang's thread-safety attributes; they compile to nothing elsewhere. A Clang build with
// -Wthread-safety checks that members marked GUARDED_BY are only touched under their mutex.
#pragma once

#if defined(__clang__)
#define KESSA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KESSA_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) KESSA_THREAD_ATTRIBUTE(capability(x))
// For classes such as ReaderLock, which take a lock in the constructor and release it in the
// destructor.
#define SCOPED_CAPABILITY KESSA_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) KESSA_THREAD_ATTRIBUTE(guarded_by(x))
// Guards what a pointer points to, while GUARDED_BY guards the variable itself.
#define PT_GUARDED_BY(x) KESSA_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) KESSA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KESSA_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
// The caller must not hold the lock: for functions that take it themselves.
#define EXCLUDES(...) KESSA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// Without an argument the capability meant is the object itself, as in SharedMutex::lock().
#define ACQUIRE(...) KESSA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KESSA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KESSA_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KESSA_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KESSA_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KESSA_THREAD_ATTRIBUTE(assert_capability(x))
// Switches the analysis off inside one function; its callers are still checked.
#define NO_THREAD_SAFETY_ANALYSIS KESSA_THREAD_ATTRIBUTE(no_thread_safety_analysis)
