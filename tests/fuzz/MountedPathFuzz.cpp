// A service path as the model opens it inside a mount: any bytes must give a refusal or a
// location that stays under the mount point, never a crash.
#include <cstdlib>
#include <string_view>

#include "VarnexKessa/model/MountedPath.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path point = "/home/user/Varnex Kessa/Drive-01234567";
  const auto item = varnex::MountedPath::resolve(
      point, std::string_view(reinterpret_cast<const char*>(data), size));
  if (item) {
    const std::filesystem::path relative = item->lexically_normal().lexically_relative(point);
    if (item->lexically_normal() != *item || (!relative.empty() && *relative.begin() == "..")) {
      std::abort();
    }
  }
  return 0;
}
