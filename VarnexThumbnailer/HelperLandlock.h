// The decoding helper's Landlock domain (docs/thumbnail-helper.md). Once its decoders are ready
// the helper locks itself: it may then read only beneath the folders it was given (the fonts and
// character maps a PDF page may still ask for), write, create, remove, rename, link or truncate
// nothing anywhere, run nothing, and, where the kernel's ABI knows these, use no device ioctl,
// bind or connect no TCP port, reach no abstract Unix socket and signal no process outside
// itself. The kernel's ABI version is asked at run time and every right it knows is refused but
// the reads given. A kernel without Landlock (before 5.13, or with Landlock left out) leaves the
// helper unlocked; its system-call filter then stands alone, and only reads of files the user
// may read are no longer confined.
#pragma once

#include <filesystem>
#include <vector>

namespace varnex::thumbnailer {

// The Landlock ABI version of the running kernel; 0 when it has none.
int landlockAbi();

// Locks this process as above, with read access beneath each of `readable` that exists (the
// others are skipped). Returns the ABI it locked with, or 0 when the kernel has no Landlock and
// nothing was done. Throws std::system_error when the kernel has Landlock and refuses the lock,
// or when the process has more than one thread (a domain binds only the thread that makes it
// and those it starts afterwards).
// REQUIRES: PR_SET_NO_NEW_PRIVS is set.
int lockFiles(const std::vector<std::filesystem::path>& readable);

}  // namespace varnex::thumbnailer
