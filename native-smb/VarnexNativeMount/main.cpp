// VarnexNativeMount <journal host> <private folder> <drive>: serves one drive as an SMB share on
// 127.0.0.1 (see native-smb/mount/MountHelper.h). Exit status 0 after an orderly stop, 1 after
// the one failure line on standard error.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "native-smb/mount/MountHelper.h"

int main(int argc, char** argv) {
  try {
    nativemount::MountHelper::run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "Native mount transport stopped: %s\n", failure.what());
    return 1;
  }
  return 0;
}
