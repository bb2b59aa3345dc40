// The Debian package of this build, as CPack makes it from the built tree (scripts/package makes a
// release's the same way): it names only packages this machine has installed (scripts/setup
// installs them), it holds the install's layout, and unpacked into a scratch root with dpkg -x
// its program runs from there, finding its helpers in its own layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex::testing {
namespace {

namespace fs = std::filesystem;
using kessa::testing::ProgramResult;
using kessa::testing::runProgram;

TEST(PackageTest, NamesInstalledPackagesHoldsTheLayoutAndRunsFromAScratchRoot) {
  kessa::testing::TemporaryDirectory scratch;
  const ProgramResult made =
      runProgram({"cpack", "-G", "DEB", "--config", KESSA_BUILD_DIR "/CPackConfig.cmake", "-B",
                  (scratch.path() / "package").string()},
                 600);
  ASSERT_EQ(made.status, 0) << made.output;
  fs::path deb;
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path() / "package"))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << made.output;

  // Every dependency is a package of this machine's, as a user's apt would find it.
  const ProgramResult depends = runProgram({"dpkg-deb", "--field", deb.string(), "Depends"});
  ASSERT_EQ(depends.status, 0) << depends.output;
  std::istringstream names(depends.output);
  int named = 0;
  for (std::string name; std::getline(names, name, ',');) {
    name.erase(0, name.find_first_not_of(" \n"));
    name.erase(name.find_last_not_of(" \n") + 1);
    ++named;
    const ProgramResult status =
        runProgram({"dpkg-query", "--show", "--showformat=${Status}", name});
    EXPECT_EQ(status.output, "install ok installed") << name;
  }
  EXPECT_GT(named, 10);

  // dpkg -x, as into a scratch root; the files a user's desktop reads go where it reads them.
  const fs::path root = scratch.path() / "root";
  const ProgramResult unpacked = runProgram({"dpkg", "-x", deb.string(), root.string()}, 600);
  ASSERT_EQ(unpacked.status, 0) << unpacked.output;
  for (const char* file :
       {"usr/bin/varnex-kessa", "usr/libexec/varnex-kessa/VarnexNativeMount",
        "usr/libexec/varnex-kessa/VarnexJournalHost", "usr/libexec/varnex-kessa/VarnexThumbnailer",
        "usr/share/applications/varnex-kessa.desktop",
        "usr/share/icons/hicolor/scalable/apps/varnex-kessa.svg",
        "usr/share/varnex-kessa/app.json"})
    EXPECT_TRUE(fs::exists(root / file)) << file;
  EXPECT_FALSE(fs::is_empty(root / "usr/share/varnex-kessa/icons"));

  // The program from there, with a home of its own and no display: its helpers are where its
  // own place says, and it says it is ready.
  const fs::path home = scratch.path() / "home";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  const ProgramResult checked =
      runProgram({"env", "-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                  (root / "usr/bin/varnex-kessa").string(), "--check-drive-support"},
                 120);
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(checked.output, "Ready to connect your drives to the file manager.\n");
}

}  // namespace
}  // namespace varnex::testing
