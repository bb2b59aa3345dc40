#include "VarnexThumbnailer/HelperLimits.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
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

void rule(scmp_filter_ctx context, int error, int syscall, unsigned count,
          const scmp_arg_cmp* comparisons) {
  const int added = seccomp_rule_add_array(context, SCMP_ACT_ERRNO(static_cast<unsigned>(error)),
                                           syscall, count, comparisons);
  if (added != 0) fail(-added, "seccomp_rule_add");
}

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
  const std::unique_ptr<void, ContextFree> owned(seccomp_init(SCMP_ACT_ALLOW));
  scmp_filter_ctx context = owned.get();
  if (!context) fail(ENOMEM, "seccomp_init");
  for (int syscall : {SCMP_SYS(socket), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(execve),
                      SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(creat)}) {
    rule(context, EPERM, syscall, 0, nullptr);
  }
  // A clone that makes a process rather than a thread.
  const scmp_arg_cmp process{0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0};
  rule(context, EPERM, SCMP_SYS(clone), 1, &process);
  // clone3 and openat2 pass their flags in memory the filter cannot read.
  rule(context, ENOSYS, SCMP_SYS(clone3), 0, nullptr);
  rule(context, ENOSYS, SCMP_SYS(openat2), 0, nullptr);
  // Opens for writing or creating, one rule per flag since a rule's comparisons all must hold.
  for (scmp_datum_t flag : {scmp_datum_t{O_WRONLY}, scmp_datum_t{O_RDWR}, scmp_datum_t{O_CREAT},
                            scmp_datum_t{O_TRUNC}, scmp_datum_t{O_APPEND}}) {
    const scmp_arg_cmp open{1, SCMP_CMP_MASKED_EQ, flag, flag};
    rule(context, EPERM, SCMP_SYS(open), 1, &open);
    const scmp_arg_cmp openat{2, SCMP_CMP_MASKED_EQ, flag, flag};
    rule(context, EPERM, SCMP_SYS(openat), 1, &openat);
  }
  const int loaded = seccomp_load(context);
  if (loaded != 0) fail(-loaded, "seccomp_load");
}

}  // namespace varnex::thumbnailer
