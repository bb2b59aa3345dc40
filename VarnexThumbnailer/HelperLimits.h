// The limits the decoding helper puts on itself (docs/thumbnail-helper.md). In two steps,
// because the decoders must open their plugins and fonts before files can no longer be opened:
//   restrict(): no new privileges, killed with its parent, no files written (RLIMIT_FSIZE 0),
//     no core dumps, at most 64 descriptors, and 1 GiB of address space (not in sanitizer
//     builds, whose shadow memory needs terabytes);
//   filter(): a seccomp filter that refuses socket, connect, bind, execve, execveat, ptrace,
//     clone without CLONE_THREAD and any open for writing or creating with EPERM, and clone3
//     and openat2 with ENOSYS so that threads and opens fall back to the calls it can inspect.
// Each throws std::system_error when a limit cannot be set; the helper then exits.
#pragma once

#include <sys/types.h>

namespace varnex::thumbnailer {

// REQUIRES: `parent` is the process that started this one.
void restrict(pid_t parent);
void filter();

}  // namespace varnex::thumbnailer
