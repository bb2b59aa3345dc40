#include "VarnexThumbnailer/HelperLandlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/UniqueFd.h"

namespace varnex::thumbnailer {
namespace {

// The rights of each ABI version, from the kernel's ABI (linux/landlock.h of a kernel that has
// them; the system's headers may be older than the running kernel).
constexpr std::uint64_t kFileRightsAbi1 = (1ULL << 13) - 1;      // execute ... make_sym
constexpr std::uint64_t kRefer = 1ULL << 13;                     // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;                  // ABI 3
constexpr std::uint64_t kIoctlDevice = 1ULL << 15;               // ABI 5
constexpr std::uint64_t kNetRights = (1ULL << 0) | (1ULL << 1);  // ABI 4: bind and connect TCP
constexpr std::uint64_t kScopes = (1ULL << 0) | (1ULL << 1);     // ABI 6: abstract sockets, signals
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kRead = kReadFile | (1ULL << 3);  // read_file and read_dir

// struct landlock_ruleset_attr as ABI 6 has it; a kernel of an older ABI takes the longer
// struct as long as the members it does not know are zero.
struct RulesetAttributes {
  std::uint64_t handledFiles = 0;
  std::uint64_t handledNet = 0;
  std::uint64_t scoped = 0;
};

struct PathBeneath {
  std::uint64_t allowed;
  std::int32_t parent;
} __attribute__((packed));

[[noreturn]] void fail(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

std::uint64_t fileRights(int abi) {
  std::uint64_t rights = kFileRightsAbi1;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDevice;
  return rights;
}

int threadCount() {
  std::error_code error;
  int threads = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++threads;
  }
  if (error) fail(error.value(), "/proc/self/task");
  return threads;
}

}  // namespace

int landlockAbi() {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

int lockFiles(const std::vector<std::filesystem::path>& readable) {
  const int abi = landlockAbi();
  if (abi == 0) return 0;
  if (threadCount() != 1) fail(EBUSY, "Landlock with more than one thread");
  RulesetAttributes attributes;
  attributes.handledFiles = fileRights(abi);
  if (abi >= 4) attributes.handledNet = kNetRights;
  if (abi >= 6) attributes.scoped = kScopes;
  const kessa::UniqueFd ruleset(
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
  if (!ruleset.valid()) fail(errno, "landlock_create_ruleset");
  for (const std::filesystem::path& folder : readable) {
    const kessa::UniqueFd beneath(::open(folder.c_str(), O_PATH | O_CLOEXEC));
    struct stat facts {};
    if (!beneath.valid() || ::fstat(beneath.get(), &facts) != 0) continue;
    // A file takes only the rights that apply to files.
    const PathBeneath rule{S_ISDIR(facts.st_mode) ? kRead : kReadFile, beneath.get()};
    if (::syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) !=
        0) {
      fail(errno, "landlock_add_rule");
    }
  }
  if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) {
    fail(errno, "landlock_restrict_self");
  }
  return abi;
}

}  // namespace varnex::thumbnailer
