#include "VarnexThumbnailer/HelperLimits.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

namespace varnex::thumbnailer {
namespace {

[[noreturn]] void fail(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

void limit(int resource, rlim_t value, const char* what) {
  const rlimit bound{value, value};
  if (::setrlimit(resource, &bound) != 0) fail(errno, what);
}

struct ContextFree {
  void operator()(scmp_filter_ctx context) const { seccomp_release(context); }
};

void rule(scmp_filter_ctx context, std::uint32_t action, int syscall, unsigned count = 0,
          const scmp_arg_cmp* comparisons = nullptr) {
  const int added = seccomp_rule_add_array(context, action, syscall, count, comparisons);
  if (added != 0) fail(-added, "seccomp_rule_add");
}

// What the decoders, the C library, the sanitizers' runtime and the socket loop call once
// everything is loaded, each without arguments to check: memory, the socket, the reads of what
// Landlock leaves readable (fonts, character maps) and file facts, threads and their locks,
// clocks, signals to itself, and ending.
constexpr int kAllowed[] = {
    // Memory.
    SCMP_SYS(brk),
    SCMP_SYS(mmap),
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(mprotect),
    SCMP_SYS(madvise),
    // The socket and the descriptors it has: reads, writes, waits, closes.
    SCMP_SYS(read),
    SCMP_SYS(pread64),
    SCMP_SYS(readv),
    SCMP_SYS(write),
    SCMP_SYS(writev),
    SCMP_SYS(recvfrom),
    SCMP_SYS(sendto),
    SCMP_SYS(poll),
    SCMP_SYS(ppoll),
    SCMP_SYS(close),
    SCMP_SYS(lseek),
    SCMP_SYS(fcntl),
    SCMP_SYS(fadvise64),
    // Facts about files; no content, and Landlock decides what may be opened.
    SCMP_SYS(fstat),
    SCMP_SYS(newfstatat),
    SCMP_SYS(statx),
    SCMP_SYS(fstatfs),
    SCMP_SYS(getdents64),
    SCMP_SYS(access),
    SCMP_SYS(faccessat),
    SCMP_SYS(faccessat2),
    SCMP_SYS(readlink),
    SCMP_SYS(readlinkat),
    // Threads (Qt's pool scales large images) and what they wait with.
    SCMP_SYS(futex),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(sched_yield),
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(eventfd2),
    SCMP_SYS(pipe2),
    SCMP_SYS(gettid),
    SCMP_SYS(getpid),
    SCMP_SYS(getrandom),
    // Clocks and sleeps.
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_getres),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(nanosleep),
    SCMP_SYS(clock_nanosleep),
    // Signals within the process.
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack),
    SCMP_SYS(restart_syscall),
    // Ending.
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
};

}  // namespace

void restrict(pid_t parent) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(errno, "PR_SET_NO_NEW_PRIVS");
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail(errno, "PR_SET_PDEATHSIG");
  // The parent may have ended before the signal was asked for.
  if (::getppid() != parent) fail(ESRCH, "parent gone");
  limit(RLIMIT_FSIZE, 0, "RLIMIT_FSIZE");
  limit(RLIMIT_CORE, 0, "RLIMIT_CORE");
  limit(RLIMIT_NOFILE, 64, "RLIMIT_NOFILE");
#ifndef KESSA_NO_ADDRESS_LIMIT
  limit(RLIMIT_AS, rlim_t{1} << 30, "RLIMIT_AS");
#endif
}

void filter() {
  const std::unique_ptr<void, ContextFree> owned(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
  scmp_filter_ctx context = owned.get();
  if (!context) fail(ENOMEM, "seccomp_init");
  // Every thread, should a library have started one.
  if (const int set = seccomp_attr_set(context, SCMP_FLTATR_CTL_TSYNC, 1); set != 0) {
    fail(-set, "SCMP_FLTATR_CTL_TSYNC");
  }
  for (int syscall : kAllowed) rule(context, SCMP_ACT_ALLOW, syscall);
  // Opens for reading only: none of the flags that write, create or truncate.
  const scmp_datum_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
  const scmp_arg_cmp openFlags{1, SCMP_CMP_MASKED_EQ, writing, 0};
  rule(context, SCMP_ACT_ALLOW, SCMP_SYS(open), 1, &openFlags);
  const scmp_arg_cmp openatFlags{2, SCMP_CMP_MASKED_EQ, writing, 0};
  rule(context, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1, &openatFlags);
  // A clone that makes a thread, never a process.
  const scmp_arg_cmp thread{0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD};
  rule(context, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1, &thread);
  // Signals to this process only (abort raises one).
  const scmp_arg_cmp self{0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid()), 0};
  rule(context, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, &self);
  // Qt names its pooled threads.
  for (scmp_datum_t option : {scmp_datum_t{PR_SET_NAME}, scmp_datum_t{PR_GET_NAME}}) {
    const scmp_arg_cmp name{0, SCMP_CMP_EQ, option, 0};
    rule(context, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, &name);
  }
  // clone3 and openat2 pass their flags in memory the filter cannot read: ENOSYS makes the C
  // library fall back to clone and openat, which it can.
  rule(context, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
  rule(context, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2));
  const int loaded = seccomp_load(context);
  if (loaded != 0) fail(-loaded, "seccomp_load");
}

}  // namespace varnex::thumbnailer
