#include "native-smb/fuse/FuseFrontEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fusefront {
namespace {

// Like libfuse's own option parser: a backslash keeps a comma or backslash in an option value.
std::string optionValue(const std::string& text) {
  std::string escaped;
  for (const char character : text) {
    if (character == ',' || character == '\\') escaped += '\\';
    escaped += character;
  }
  return escaped;
}

}  // namespace

FuseFrontEnd::FuseFrontEnd(served::ServedFileSystem& filesystem, FuseOperations::Log log,
                           const kessa::Clock& clock)
    : operations_(filesystem, std::move(log), clock), stopEvent_(::eventfd(0, EFD_CLOEXEC)) {
  if (!stopEvent_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

FuseFrontEnd::~FuseFrontEnd() { stop(); }

void FuseFrontEnd::end(fuse_session* session) {
  // Also frees what mounting kept; a mount already gone is left alone.
  fuse_session_unmount(session);
  fuse_session_destroy(session);
}

void FuseFrontEnd::mount(const std::filesystem::path& target, const std::string& source,
                         const std::string& subtype) {
  const std::string options =
      "fsname=" + optionValue(source) + ",subtype=" + optionValue(subtype) + ",default_permissions";
  const char* arguments[] = {"VarnexNativeMount", "-o", options.c_str()};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(arguments));
  session_.reset(
      fuse_session_new(&args, &FuseOperations::table(), sizeof(fuse_lowlevel_ops), &operations_));
  fuse_opt_free_args(&args);
  if (!session_) throw std::runtime_error("FUSE mount failed");
  if (fuse_session_mount(session_.get(), target.c_str()) != 0) {
    throw std::runtime_error("FUSE mount failed");
  }
  // Every serving thread waits in poll() beside the stop event; the one that wins a request
  // reads it, the others find nothing and wait again.
  const int fd = fuse_session_fd(session_.get());
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "fcntl");
  }
  serving_ = true;
  for (int index = 0; index < kThreads; ++index) threads_.emplace_back([this] { serve(); });
}

void FuseFrontEnd::serve() {
  fuse_buf buffer{};
  pollfd entries[2] = {{fuse_session_fd(session_.get()), POLLIN, 0}, {stopEvent_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (entries[1].revents != 0) break;
    const int got = fuse_session_receive_buf(session_.get(), &buffer);
    if (got == -EAGAIN || got == -EINTR) continue;
    // 0 or -ENODEV: the mount is gone; anything else: the channel failed.
    if (got <= 0) break;
    fuse_session_process_buf(session_.get(), &buffer);
  }
  std::free(buffer.mem);
}

void FuseFrontEnd::stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t wrote = ::write(stopEvent_.get(), &one, sizeof one);
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  serving_ = false;
}

void FuseFrontEnd::invalidateAll() {
  if (!serving_) return;
  operations_.changedElsewhere();
  fuse_session* session = session_.get();
  fuse_lowlevel_notify_inval_inode(session, FuseNodes::kRoot, 0, 0);
  // -ENOENT only says the kernel held nothing of that entry: there was nothing to drop. A
  // folder's name is left to expire (FuseOperations::kCacheSeconds): dropping it would take it
  // from every process whose working folder it is (getcwd fails with ENOENT, as git does then).
  for (const FuseNodes::Named& entry : operations_.nodes().named()) {
    fuse_lowlevel_notify_inval_inode(session, entry.node, 0, 0);
    if (!entry.folder) {
      fuse_lowlevel_notify_inval_entry(session, entry.parent, entry.name.c_str(),
                                       entry.name.size());
    }
  }
}

}  // namespace fusefront
