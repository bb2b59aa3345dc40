// The native session's checks and lock in this process, over real folders and a mount table
// file; the mount itself runs through the helper program in MountHelperTest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "native-smb/mount/NativeSession.h"
#include "tests/support/TemporaryDirectory.h"

namespace nativemount {
namespace {

namespace fs = std::filesystem;

class NativeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(resource());
    fs::create_directories(target());
    fs::permissions(resource(), fs::perms::owner_all);
    fs::permissions(target(), fs::perms::owner_all);
    std::ofstream(resource() / "mount.json") << R"({"name":"Projects/2024","token":"t"})";
    ::chmod((resource() / "mount.json").c_str(), 0600);
    std::ofstream(table()) << "";
    system_.mountTable = table();
  }

  fs::path resource() const { return folder_ / "private"; }
  fs::path target() const { return folder_ / "target"; }
  fs::path table() const { return folder_ / "mountinfo"; }

  std::string failureOf(const std::string& resource, const std::string& target) {
    try {
      NativeSession::prepare(resource, "drive-1", target, system_);
    } catch (const std::exception& failure) {
      return failure.what();
    }
    return "";
  }

  kessa::testing::TemporaryDirectory folder_;
  SystemMount system_;
};

TEST_F(NativeSessionTest, PreparesAPrivateSessionAndHoldsItsLock) {
  fs::create_directories(folder_ / "real");
  fs::create_symlink(folder_ / "real", folder_ / "linked");
  fs::create_directories(folder_ / "real" / "place");
  fs::permissions(folder_ / "real" / "place", fs::perms::owner_all);

  auto session =
      NativeSession::prepare(resource(), "drive-1", folder_ / "linked" / "place", system_);
  EXPECT_EQ(session->share(), "Projects-2024");
  EXPECT_EQ(session->target(), fs::canonical(folder_ / "real") / "place");
  EXPECT_TRUE(std::regex_match(session->username(), std::regex("kessa-[0-9a-f]{32}")));
  EXPECT_EQ(fs::status(resource() / "native-session.lock").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(failureOf(resource(), target()), "native drive is already starting or stopping");
  EXPECT_FALSE(session->mounted());

  session->close();
  EXPECT_NO_THROW(NativeSession::prepare(resource(), "drive-1", target(), system_));
}

TEST_F(NativeSessionTest, RefusesUnsafePathsFoldersAndConfigurations) {
  EXPECT_EQ(failureOf("private", target()), "invalid native mount paths");
  EXPECT_EQ(failureOf(resource(), target().string() + "/"), "invalid native mount paths");
  EXPECT_EQ(failureOf(resource(), (folder_ / "a" / ".." / "target").string()),
            "invalid native mount paths");

  fs::permissions(resource(), fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(failureOf(resource(), target()), "mount directories must be private");
  fs::permissions(resource(), fs::perms::owner_all);

  std::ofstream(table()) << "500 1 0:77 / " << target().string()
                         << " rw - cifs //127.0.0.1/x rw,username=kessa-other\n";
  EXPECT_EQ(failureOf(resource(), target()), "mount location is already in use");
  std::ofstream(table()) << "";

  fs::permissions(target(), fs::perms::others_read, fs::perm_options::add);
  EXPECT_EQ(failureOf(resource(), target()), "mount location must be a private directory");
  fs::permissions(target(), fs::perms::owner_all);
  EXPECT_EQ(failureOf(resource(), (folder_ / "absent").string()),
            "mount location must be a private directory");

  std::ofstream(target() / ".hidden") << "x";
  EXPECT_EQ(failureOf(resource(), target()), "mount location is not empty");
  fs::remove(target() / ".hidden");

  for (const char* configuration : {"[]", "{\"name\":7}", "not json"}) {
    std::ofstream(resource() / "mount.json") << configuration;
    EXPECT_EQ(failureOf(resource(), target()), "invalid mount configuration") << configuration;
  }
  std::ofstream(resource() / "mount.json") << "{}";
  EXPECT_EQ(NativeSession::prepare(resource(), "drive-1", target(), system_)->share(),
            "Varnex Kessa");
}

TEST_F(NativeSessionTest, OnlyTheKernelClientsRowOfThisUserPortAndShareIsThisSessionsMount) {
  auto session = NativeSession::prepare(resource(), "drive-1", target(), system_);
  kessa::MountTable::Entry row{0,
                               77,
                               session->target(),
                               "cifs",
                               "//127.0.0.1/Projects-2024",
                               "rw,vers=3.0,username=" + session->username() + ",port=0"};
  EXPECT_TRUE(session->owns(row));
  kessa::MountTable::Entry other = row;
  other.options = "rw,vers=3.0,username=kessa-00000000000000000000000000000000,port=0";
  EXPECT_FALSE(session->owns(other));
  other = row;
  other.type = "nfs";
  EXPECT_FALSE(session->owns(other));
  other = row;
  other.source = "//127.0.0.2/Projects-2024";
  EXPECT_FALSE(session->owns(other));
  other = row;
  other.mountPoint = folder_ / "elsewhere";
  EXPECT_FALSE(session->owns(other));
}

}  // namespace
}  // namespace nativemount
