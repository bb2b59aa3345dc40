// The limits the decoding helper puts on itself (docs/thumbnail-helper.md). In steps, because
// the decoders must open their plugins and fonts before files can no longer be opened:
//   restrict(): no new privileges, killed with its parent, no files written (RLIMIT_FSIZE 0),
//     no core dumps, at most 64 descriptors, and 1 GiB of address space (not in sanitizer
//     builds, whose shadow memory needs terabytes);
//   then the decoders are readied and the files locked (HelperLandlock);
//   filter(): a seccomp filter, for every thread, that allows only the calls the helper makes
//     once everything is loaded (memory, the socket, reads of what is left readable and file
//     facts, threads, clocks, signals to itself, ending) and refuses every other with EPERM:
//     opens only without a writing, creating or truncating flag, clone only for threads, prctl
//     only to name a thread, tgkill only of itself; clone3 and openat2 get ENOSYS so that the C
//     library falls back to clone and openat, whose flags the filter can read.
// Each throws std::system_error when a limit cannot be set; the helper then exits.
#pragma once

#include <sys/types.h>

namespace varnex::thumbnailer {

// REQUIRES: `parent` is the process that started this one.
void restrict(pid_t parent);
void filter();

}  // namespace varnex::thumbnailer
