// A drive of the service double mounted as a folder by the real mount helper (4-argument form)
// over the real journal host, as the app starts it. On this machine the kernel has no SMB
// client, so the helper mounts through FUSE. Skips where FUSE cannot be used. Whatever a test
// does, TearDown leaves no mount at the target (a dead one is detached) and the helper's process
// is gone before (it is the test's local). One thread sets it up.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/MountTable.h"
#include "tests/native-smb/mount/ServedDriveFixture.h"
#include "tests/support/HelperProcess.h"

namespace nativemount::testing {

// The mount table row at `target`, if any.
inline std::optional<kessa::MountTable::Entry> mountRowAt(const std::filesystem::path& target) {
  std::ifstream file("/proc/self/mountinfo");
  std::ostringstream text;
  text << file.rdbuf();
  std::optional<kessa::MountTable::Entry> found;
  for (const auto& row : kessa::MountTable::parse(text.str())) {
    if (row.mountPoint == target) found = row;
  }
  return found;
}

// Why FUSE cannot be used here, or nothing.
inline std::optional<std::string> fuseUnavailable() {
  const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0) return std::string("/dev/fuse cannot be opened");
  ::close(device);
  if (::access("/bin/fusermount3", X_OK) != 0) return std::string("no fusermount3");
  return std::nullopt;
}

class MountedDriveFixture : public ServedDriveFixture {
 protected:
  void SetUp() override {
    if (const auto why = fuseUnavailable()) GTEST_SKIP() << *why;
    ServedDriveFixture::SetUp();
    std::filesystem::create_directories(target_);
    std::filesystem::permissions(target_, std::filesystem::perms::owner_all);
  }

  void TearDown() override { detach(); }

  // Detaches whatever is mounted at the target (a live or a dead mount).
  void detach() {
    while (mountRowAt(target_)) {
      if (std::system(("/bin/fusermount3 -u -z '" + target_.string() + "' 2>/dev/null").c_str()) !=
          0) {
        ::umount2(target_.c_str(), MNT_DETACH);
      }
    }
  }

  // The helper with the target given; the credential on its standard input.
  std::unique_ptr<kessa::testing::HelperProcess> startMounted() {
    return std::make_unique<kessa::testing::HelperProcess>(
        std::vector<std::string>{KESSA_NATIVE_MOUNT_PROGRAM, KESSA_JOURNAL_HOST, folder_.string(),
                                 drive_, target_.string()},
        kCredential + "\n", std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_.string()});
  }

  // A helper that mounted the drive and printed its ready line; none, with a test failure,
  // when it did not.
  std::unique_ptr<kessa::testing::HelperProcess> mounted() {
    auto helper = startMounted();
    if (const auto ready = readyLineOf(*helper)) {
      hostPid_ = ready->journalPid;
      port_ = ready->port;
    }
    return helper;
  }

  std::filesystem::path at(const std::string& path) const { return target_.string() + path; }

  const std::filesystem::path target_ = harness_.folder() / "Drive";
};

}  // namespace nativemount::testing
