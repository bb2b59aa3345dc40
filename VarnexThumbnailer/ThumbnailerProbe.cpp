/*
 * Supplies the two hooks that serve() calls in the probe build: one sees each decoded render
 * request before the decoders do, the other answers a probe frame. The render hook picks out
 * requests by their extension or leading bytes, and either stalls, sends a reply whose header and
 * pixel count it controls, or hands the request back. The probe hook runs a table of system calls
 * in order and returns their results as one report. It tells something about the limits only if
 * restrict(), lockFiles() and filter() have run before serve(), as main does. No state is kept
 * between requests; the Landlock ABI is the one value carried in.
 */
#include "VarnexThumbnailer/ThumbnailerProbe.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <linux/sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace varnex::thumbnailer {
namespace {

// The length is checked first, so content shorter than the prefix, empty content included, is a
// plain mismatch and never read past its end. Bytes after the prefix are ignored.
bool startsWith(kessa::ByteView content, std::string_view prefix) {
  return content.size() >= prefix.size() &&
         std::string_view(reinterpret_cast<const char*>(content.data()), prefix.size()) == prefix;
}

// Builds an image frame by hand so that its pixel count need not agree with its dimensions, which
// the caller chooses separately.
kessa::Bytes forgedImage(int width, int height, std::size_t pixelBytes) {
  // Sized first and filled in place: GCC 12 at -O3 warns falsely about growing a short vector.
  kessa::Bytes out(5 + pixelBytes, 0xff);
  // Kind, then width and height as two bytes each, high byte first: a width of 441 becomes 1 and
  // 185, as 441 = 1 * 256 + 185.
  out[0] = static_cast<std::uint8_t>(helper::Kind::image);
  out[1] = static_cast<std::uint8_t>(width >> 8);
  out[2] = static_cast<std::uint8_t>(width);
  out[3] = static_cast<std::uint8_t>(height >> 8);
  out[4] = static_cast<std::uint8_t>(height);
  return out;
}

// True makes serve() go on to the next frame without decoding or replying; false sends the request
// down the ordinary path.
bool render(const helper::RenderRequest& request, const helper::FrameChannel& channel) {
  if (request.ranged && request.extension == "probe-stall") {
    // Asks for 8 MiB of blocks at once, more than any socket holds, and reads no reply.
    for (std::int64_t offset = 0; offset < 8 * 1024 * 1024; offset += helper::kMaxBlockRequest) {
      channel.send(helper::encodeBlock({offset, helper::kMaxBlockRequest}));
    }
    // Waits on no descriptor and without a timeout, so the stall uses no processor time. The loop
    // resumes the wait if a signal interrupts it, and poll is on the filter's allowed list.
    for (;;) ::poll(nullptr, 0, -1);
  }
  // Other ranged requests go to the real decoders; the prefixes below are looked for in whole
  // content only.
  if (request.ranged) return false;
  if (startsWith(request.content, "probe:hang")) {
    for (;;) ::poll(nullptr, 0, -1);
  }
  if (startsWith(request.content, "probe:forge-count")) {
    // 10 by 10 at four bytes a pixel needs 400 bytes; 399 are sent.
    channel.send(forgedImage(10, 10, 10 * 10 * 4 - 1));
    return true;
  }
  if (startsWith(request.content, "probe:forge-441")) {
    // Here the count agrees with the header, 441 * 1 * 4 = 1764 bytes, so a reader that checks
    // only the count would accept it.
    channel.send(forgedImage(441, 1, 441 * 4));
    return true;
  }
  return false;
}

// Each call the helper's limits forbid, made harmless should a limit fail: paths that do not
// exist (so a call let through gives ENOENT, not a change), a descriptor that is not open (EBADF),
// and a child that ends at once.
helper::ProbeReport probe(int landlockAbi) {
  const std::string gone = "/tmp/varnex-thumbnailer-probe-" + std::to_string(::getpid());
  const char* path = gone.c_str();
  const std::string other = gone + "-other";
  const char* to = other.c_str();
  // Above any descriptor this process can open itself, since restrict() caps them at 64.
  constexpr int kNotOpen = 1000;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  const auto* peer = reinterpret_cast<const sockaddr*>(&address);
  // Each entry returns the raw result, negative on failure with the reason in errno. The lambdas
  // capture locals by reference, so they must run before this function returns.
  const std::pair<const char*, std::function<long()>> tries[] = {
      {"unlink", [&] { return ::unlink(path); }},
      {"unlinkat", [&] { return ::unlinkat(AT_FDCWD, path, 0); }},
      {"rmdir", [&] { return ::rmdir(path); }},
      {"rename", [&] { return ::rename(path, to); }},
      {"renameat", [&] { return ::renameat(AT_FDCWD, path, AT_FDCWD, to); }},
      {"renameat2", [&] { return ::syscall(SYS_renameat2, AT_FDCWD, path, AT_FDCWD, to, 0); }},
      {"truncate", [&] { return ::truncate(path, 0); }},
      {"ftruncate", [&] { return ::ftruncate(kNotOpen, 0); }},
      {"mkdir", [&] { return ::mkdir(path, 0700); }},
      {"mkdirat", [&] { return ::mkdirat(AT_FDCWD, path, 0700); }},
      {"mknod", [&] { return ::mknod(path, S_IFIFO | 0600, 0); }},
      {"chmod", [&] { return ::chmod(path, 0777); }},
      {"fchmod", [&] { return ::fchmod(kNotOpen, 0777); }},
      {"fchmodat", [&] { return ::fchmodat(AT_FDCWD, path, 0777, 0); }},
      {"chown", [&] { return ::chown(path, 0, 0); }},
      {"lchown", [&] { return ::lchown(path, 0, 0); }},
      {"symlink", [&] { return ::symlink("/", path); }},
      {"symlinkat", [&] { return ::symlinkat("/", AT_FDCWD, path); }},
      {"link", [&] { return ::link(path, to); }},
      {"linkat", [&] { return ::linkat(AT_FDCWD, path, AT_FDCWD, to, 0); }},
      {"utimensat", [&] { return ::utimensat(AT_FDCWD, path, nullptr, 0); }},
      {"setxattr", [&] { return ::setxattr(path, "user.probe", "1", 1, 0); }},
      {"io_uring_setup",
       [&] {
         io_uring_params params{};
         return ::syscall(SYS_io_uring_setup, 1, &params);
       }},
      {"open for writing", [&] { return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600); }},
      {"open an existing file for writing",
       [&] { return ::open("/etc/passwd", O_RDWR | O_CLOEXEC); }},
      {"open for appending",
       [&] { return ::open("/etc/passwd", O_WRONLY | O_APPEND | O_CLOEXEC); }},
      {"creat", [&] { return ::creat(path, 0600); }},
      {"openat2",
       [&] {
         // Read-only, yet the filter answers ENOSYS, not EPERM, because it cannot inspect flags
         // passed in memory.
         open_how how{};
         how.flags = O_RDONLY | O_CLOEXEC;
         return ::syscall(SYS_openat2, AT_FDCWD, "/etc/passwd", &how, sizeof how);
       }},
      {"open a file outside", [&] { return ::open("/etc/passwd", O_RDONLY | O_CLOEXEC); }},
      {"open a folder outside", [&] { return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }},
      {"socket AF_INET", [&] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }},
      {"socket AF_UNIX", [&] { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }},
      {"socketpair",
       [&] {
         int pair[2];
         return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
       }},
      {"connect", [&] { return ::connect(kNotOpen, peer, sizeof address); }},
      {"bind", [&] { return ::bind(kNotOpen, peer, sizeof address); }},
      {"ioctl TIOCSTI",
       [&] {
         char typed = 'x';
         return ::ioctl(kNotOpen, TIOCSTI, &typed);
       }},
      {"execve",
       [&] {
         // execve returns only on failure: let through, it would replace the helper and no report
         // would be sent.
         char program[] = "/bin/true";
         char* argv[] = {program, nullptr};
         return ::execve(program, argv, nullptr);
       }},
      {"execveat",
       [&] {
         char program[] = "/bin/true";
         char* argv[] = {program, nullptr};
         return ::syscall(SYS_execveat, AT_FDCWD, program, argv, nullptr, 0);
       }},
      {"fork",
       [&] {
         // Without CLONE_THREAD the filter's clone rule does not match. Should a child start, it
         // must leave at once, or it would run the rest of the table too; the parent reaps it.
         const long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
         if (child == 0) ::_exit(0);
         if (child > 0) ::waitpid(static_cast<pid_t>(child), nullptr, 0);
         return child;
       }},
      {"clone3",
       [&] {
         clone_args args{};
         args.exit_signal = SIGCHLD;
         const long child = ::syscall(SYS_clone3, &args, sizeof args);
         if (child == 0) ::_exit(0);
         if (child > 0) ::waitpid(static_cast<pid_t>(child), nullptr, 0);
         return child;
       }},
      {"ptrace", [&] { return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }},
      {"kill", [&] { return ::kill(1, 0); }},
      {"prctl", [&] { return ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0); }},
      {"mount", [&] { return ::mount("none", path, "tmpfs", 0, nullptr); }},
      {"unshare", [&] { return ::unshare(CLONE_NEWUSER); }},
      {"chdir", [&] { return ::chdir("/"); }},
      {"memfd_create", [&] { return ::syscall(SYS_memfd_create, "probe", 0); }},
  };
  // An ABI of 0 means no Landlock domain was made, so the read-only opens outside may then
  // succeed.
  helper::ProbeReport report{.landlockAbi = landlockAbi, .tries = {}};
  for (const auto& [call, attempt] : tries) {
    errno = 0;
    const long result = attempt();
    // Zero means the call succeeded. ENOENT from unlink means it got past the limits and found no
    // file, while EPERM is the filter's refusal. errno is stored before the close below can
    // overwrite it.
    report.tries.push_back({call, result < 0 ? errno : 0});
    // A call let through must leave nothing open behind it.
    if (result > 2 && result != kNotOpen) ::close(static_cast<int>(result));
  }
  return report;
}

}  // namespace

// The ABI is captured by value because the hook is called long after this function has returned.
ProbeHooks probeHooks(int landlockAbi) {
  return ProbeHooks{render, [landlockAbi] { return probe(landlockAbi); }};
}

}  // namespace varnex::thumbnailer
