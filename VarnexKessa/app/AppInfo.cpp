/*
 * Reads the app's build facts from a JSON file, giving empty facts instead of an error. The file
 * is opened, checked through its descriptor, read within a bound, parsed, and copied member by
 * member.
 */
#include "VarnexKessa/app/AppInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "VarnexKessa/app/InstallLayout.h"
#include "platform/Json.h"
#include "platform/UniqueFd.h"

namespace varnex {
namespace {

// A missing member and one of another type both give nullopt, so one bad member does not discard
// the others.
std::optional<std::string> text(const kessa::Json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace

AppInfo AppInfo::read(const std::filesystem::path& file) {
  AppInfo info;
  try {
    // Installed with the program, so owned by whoever installed it: no owner check, only a
    // regular file read without following a final link, within a bound.
    const kessa::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat facts {};
    if (!fd.valid() || ::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return info;
    // One byte more than allowed, so an oversized file shows itself: 65536 bytes pass, while a
    // 65537th makes the loop return. The loop therefore never reads into a full buffer.
    std::string bytes(static_cast<std::size_t>(kMaximumBytes) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
      const ssize_t got = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
      // A signal interrupted the read before any data came; try again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return info;
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
      if (used > static_cast<std::size_t>(kMaximumBytes)) return info;
    }
    bytes.resize(used);
    const kessa::Json object = kessa::json::parse(bytes);
    if (!object.is_object()) return info;
    info.defaultEndpoint = text(object, "defaultEndpoint");
    info.mountTransport = text(object, "mountTransport");
    info.version = text(object, "version");
    info.build = text(object, "build");
    info.updateFeed = text(object, "updateFeed");
    info.updatePublicKeys = text(object, "updatePublicKeys");
    info.updateAuthorities = text(object, "updateAuthorities");
  } catch (const std::exception&) {
    // A fresh value, so that a failure halfway cannot give partly filled facts.
    return AppInfo{};
  }
  return info;
}

AppInfo AppInfo::ofThisProgram() {
  const InstallLayout layout = InstallLayout::ofThisProgram();
  if (layout.prefix.empty()) return AppInfo{};
  return read(layout.resources() / "app.json");
}

}  // namespace varnex
