// Release archives fed any bytes, unpacked into a real folder beside a file nothing may touch:
// after every entry unpacked, each name in the folder, its links followed as the kernel follows
// them, lies inside the folder, and the file beside it is as it was. Content is bounded to 16 MiB
// so that the fuzzer measures code, not disks.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/app/updates/ReleaseArchive.h"
#include "tests/fuzz/FuzzTarget.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kBeside = "the user's";

// The folder of this run, removed when the process ends.
const fs::path& base() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "kessa-release-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    std::ofstream(fs::path(pattern) / "beside") << kBeside;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(base(), ignored);
    });
    return fs::path(pattern);
  }();
  return folder;
}

void checkContained(const fs::path& release) {
  const std::string root = fs::canonical(release).string();
  std::error_code error;
  for (fs::recursive_directory_iterator it(release, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code unresolved;
    const fs::path resolved = fs::weakly_canonical(it->path(), unresolved);
    // A loop of links leads nowhere at all.
    if (unresolved) continue;
    const std::string text = resolved.string();
    if (text != root && !text.starts_with(root + "/")) std::abort();
  }
  std::ifstream beside(base() / "beside");
  const std::string content((std::istreambuf_iterator<char>(beside)), {});
  if (content != kBeside) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path release = base() / "release";
  const fs::path archive = base() / "archive";
  fs::remove_all(release);
  fs::create_directory(release);
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    varnex::ReleaseArchive::unpackForTesting(archive, release, 16 << 20,
                                             [&] { checkContained(release); });
  } catch (const kessa::KessaFailure&) {
  } catch (const fs::filesystem_error&) {
  }
  checkContained(release);
  return 0;
}
