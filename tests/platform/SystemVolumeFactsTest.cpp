// The machine's volume facts: identity through the mount table and the UUID links, sizes, and
// type names, with tables of the test's own where the machine's cannot be posed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/SystemVolumeFacts.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::TemporaryDirectory;
namespace fs = std::filesystem;

// A mount table in which the file system of `path` has `type` and `source`.
std::string tableFor(const fs::path& path, const std::string& type, const std::string& source) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return "1 0 8:99 / /other rw - ext4 /dev/other rw\n2 1 " + std::to_string(major(status.st_dev)) +
         ":" + std::to_string(minor(status.st_dev)) + " / /here rw - " + type + " " + source +
         " rw\n";
}

class SystemVolumeFactsTest : public ::testing::Test {
 protected:
  SystemVolumeFacts factsWith(const std::string& type, const std::string& source) {
    testing::writeFile(root_ / "mountinfo", tableFor(root_.path(), type, source));
    return SystemVolumeFacts(root_ / "mountinfo", root_ / "by-uuid");
  }
  TemporaryDirectory root_;
};

TEST_F(SystemVolumeFactsTest, IdentityIsTheUuidLinkLeadingToTheMountSource) {
  fs::create_directories(root_ / "dev");
  testing::writeFile(root_ / "dev" / "sda1", "");
  testing::writeFile(root_ / "dev" / "sda2", "");
  fs::create_directories(root_ / "by-uuid");
  fs::create_symlink("../dev/sda2", root_ / "by-uuid" / "1111-2222");
  fs::create_symlink("../dev/sda1", root_ / "by-uuid" / "5b1c0a4e-9f1d-4c43-a0c4-2a0c1c9e7d11");
  const SystemVolumeFacts facts = factsWith("ext4", (root_ / "dev" / "sda1").string());
  EXPECT_EQ(facts.identity(root_.path()), "5b1c0a4e-9f1d-4c43-a0c4-2a0c1c9e7d11");
}

// The identity is worked out once per mount: a link renamed later is not seen by the same
// mount, while another mount (here /proc, with a device of its own) is looked up for itself.
TEST_F(SystemVolumeFactsTest, IdentityIsKeptPerMount) {
  struct stat proc {};
  ASSERT_EQ(::stat("/proc", &proc), 0);
  fs::create_directories(root_ / "dev");
  testing::writeFile(root_ / "dev" / "sda1", "");
  testing::writeFile(root_ / "dev" / "sdb1", "");
  fs::create_directories(root_ / "by-uuid");
  fs::create_symlink("../dev/sda1", root_ / "by-uuid" / "1111-2222");
  fs::create_symlink("../dev/sdb1", root_ / "by-uuid" / "3333-4444");
  testing::writeFile(root_ / "mountinfo",
                     tableFor(root_.path(), "ext4", (root_ / "dev" / "sda1").string()) + "3 1 " +
                         std::to_string(major(proc.st_dev)) + ":" +
                         std::to_string(minor(proc.st_dev)) + " / /proc rw - ext4 " +
                         (root_ / "dev" / "sdb1").string() + " rw\n");
  const SystemVolumeFacts facts(root_ / "mountinfo", root_ / "by-uuid");
  EXPECT_EQ(facts.identity(root_.path()), "1111-2222");
  fs::rename(root_ / "by-uuid" / "1111-2222", root_ / "by-uuid" / "5555-6666");
  EXPECT_EQ(facts.identity(root_ / "dev"), "1111-2222");
  EXPECT_EQ(facts.identity("/proc"), "3333-4444");
  // Another instance, like another process, looks afresh.
  EXPECT_EQ(SystemVolumeFacts(root_ / "mountinfo", root_ / "by-uuid").identity(root_.path()),
            "5555-6666");
  // A path is examined at every call, also on a known mount.
  EXPECT_EQ(testing::errnoOf([&] { facts.identity(root_ / "missing"); }), ENOENT);
}

// A caller that has just examined a path passes the mount id it learnt: a known mount gives its
// kept identity without the path being examined again, an unknown one is looked up for the path,
// and without an id the path is examined as identity() examines it.
TEST_F(SystemVolumeFactsTest, AMountIdTheCallerLearntNamesTheKeptIdentity) {
  fs::create_directories(root_ / "dev");
  testing::writeFile(root_ / "dev" / "sda1", "");
  fs::create_directories(root_ / "by-uuid");
  fs::create_symlink("../dev/sda1", root_ / "by-uuid" / "1111-2222");
  const SystemVolumeFacts facts = factsWith("ext4", (root_ / "dev" / "sda1").string());
  const std::optional<std::uint64_t> mount = FileSystem::real().stat(root_.path(), false)->mount;
  if (!mount) GTEST_SKIP() << "this kernel tells no unique mount id";
  EXPECT_EQ(facts.identityOfMount(root_.path(), mount), "1111-2222");
  fs::rename(root_ / "by-uuid" / "1111-2222", root_ / "by-uuid" / "5555-6666");
  EXPECT_EQ(facts.identityOfMount(root_ / "missing", mount), "1111-2222");
  EXPECT_EQ(facts.identity(root_.path()), "1111-2222");
  EXPECT_EQ(testing::errnoOf([&] { facts.identityOfMount(root_ / "missing", std::nullopt); }),
            ENOENT);
  // Another mount id, as a replaced disk's mount has, is looked up afresh.
  EXPECT_EQ(facts.identityOfMount(root_.path(), *mount + 1), "5555-6666");
}

TEST_F(SystemVolumeFactsTest, NoIdentityWithoutADeviceOrItsLink) {
  fs::create_directories(root_ / "by-uuid");
  EXPECT_FALSE(factsWith("tmpfs", "tmpfs").identity(root_.path()));
  testing::writeFile(root_ / "sdb", "");
  EXPECT_FALSE(factsWith("ext4", (root_ / "sdb").string()).identity(root_.path()));
  // A missing path cannot be examined at all.
  EXPECT_EQ(testing::errnoOf([&] { factsWith("ext4", "/dev/x").identity(root_ / "missing"); }),
            ENOENT);
}

TEST_F(SystemVolumeFactsTest, NetworkSharesHaveTheirCommonTypeNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"cifs", "smbfs"}, {"smb3", "smbfs"}, {"nfs", "nfs"},
      {"nfs4", "nfs"},   {"ext4", "ext4"},  {"fuse.sshfs", "fuse.sshfs"},
  };
  for (const auto& [kernel, shown] : cases) {
    EXPECT_EQ(factsWith(kernel, "src").typeName(root_.path()), shown) << kernel;
  }
  // Nothing to tell for a path that cannot be examined.
  EXPECT_FALSE(factsWith("nfs", "src").typeName(root_ / "missing"));
}

TEST(SystemVolumeFactsOfThisMachineTest, MeasuresAndNamesRealFileSystems) {
  TemporaryDirectory root;
  const VolumeFacts::Capacity capacity = VolumeFacts::system().capacity(root.path());
  ASSERT_TRUE(capacity.total && capacity.free);
  EXPECT_GT(*capacity.total, 0);
  EXPECT_LE(*capacity.free, *capacity.total);
  EXPECT_EQ(VolumeFacts::system().typeName("/proc"), "proc");
  EXPECT_NE(testing::errnoOf([&] { VolumeFacts::system().capacity(root / "missing"); }), 0);
}

}  // namespace
}  // namespace kessa
