// VarnexNativeMount <journal host> <private folder> <drive> [mount target]: serves one drive as an
// SMB share on 127.0.0.1 and, given a target, mounts it there (see
// native-smb/mount/MountHelper.h). Exit status 0 after an orderly stop, 1 after the one failure
// line on standard error.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "native-smb/mount/MountHelper.h"
#include "platform/HeapRetention.h"

namespace {

nativemount::SystemMount systemMount() {
  nativemount::SystemMount system;
#ifdef KESSA_SYSTEM_MOUNT_FROM_ENVIRONMENT
  // Only the test build takes its mount programs and table from the environment.
  if (const char* program = std::getenv("KESSA_TEST_MOUNT_PROGRAM")) system.mountProgram = program;
  if (const char* program = std::getenv("KESSA_TEST_UNMOUNT_PROGRAM")) {
    system.unmountProgram = program;
  }
  if (const char* table = std::getenv("KESSA_TEST_MOUNT_TABLE")) system.mountTable = table;
  if (const char* types = std::getenv("KESSA_TEST_FILESYSTEMS")) system.filesystems = types;
#endif
  return system;
}

}  // namespace

int main(int argc, char** argv) {
  // Every read and write moves mebibyte frames: their pages are reused, not faulted in.
  kessa::HeapRetention::keep();
  try {
    nativemount::MountHelper::run(std::vector<std::string>(argv + 1, argv + argc), systemMount());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "Native mount transport stopped: %s\n", failure.what());
    return 1;
  }
  return 0;
}
