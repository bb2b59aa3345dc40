#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/UniqueFd.h"

namespace kessa {
namespace {

[[noreturn]] void throwErrno(const char* operation) {
  throw std::system_error(errno, std::generic_category(), operation);
}

void writeAll(int fd, ByteView bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      throwErrno("write");
    }
    written += static_cast<std::size_t>(count);
  }
}

}  // namespace

void AtomicFile::replace(const std::filesystem::path& path, ByteView bytes, mode_t mode,
                         Flush flush) {
  // mkstemp creates the file with mode 0600, so the new content is never open to others.
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  std::string temporary = (path.parent_path() / name).string();
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) throwErrno("mkostemp");
  try {
    writeAll(fd.get(), bytes);
    // fchmod, unlike the creation mode, is not narrowed by the umask.
    if (::fchmod(fd.get(), mode) != 0) throwErrno("fchmod");
    if (flush == Flush::toDisk && ::fsync(fd.get()) != 0) throwErrno("fsync");
    fd.reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0) throwErrno("rename");
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace kessa
