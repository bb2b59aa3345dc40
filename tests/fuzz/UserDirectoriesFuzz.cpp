// The user's user-dirs.dirs, a file of the user's: any bytes must give no folder or one that is
// absolute and holds no NUL, never a crash.
#include <cstdlib>
#include <string_view>

#include "VarnexKessa/model/UserDirectories.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto folder = varnex::UserDirectories::parse(
      std::string_view(reinterpret_cast<const char*>(data), size), "DOWNLOAD", "/home/user");
  if (folder && (!folder->is_absolute() || folder->string().find('\0') != std::string::npos)) {
    std::abort();
  }
  return 0;
}
