// The app's folders after the XDG rules, and its build facts from app.json.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "VarnexKessa/app/AppInfo.h"
#include "VarnexKessa/app/BundleInfo.h"
#include "VarnexKessa/app/DefaultPaths.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

// Checks three small value types against fixed inputs. DefaultPaths derives folders from a home
// folder and optional data and config folders, AppInfo reads optional facts from a JSON file, and
// BundleInfo turns those facts into a version and a line to show. The last two form a chain: a
// member that AppInfo could not take reaches BundleInfo as absent. The folder test also changes
// the real environment of the process and has to put it back, while the file tests keep to a
// temporary directory.
TEST(AppFactsTest, FoldersFollowTheXdgVariablesAndIgnoreRelativeOnes) {
  const DefaultPaths plain("/home/ada");
  EXPECT_EQ(plain.supportFolder(), "/home/ada/.local/share/Varnex Kessa");
  EXPECT_EQ(plain.mountRoot(), "/home/ada/Varnex Kessa");
  EXPECT_EQ(plain.settingsFolder(), "/home/ada/.config/varnex-kessa");
  EXPECT_EQ(plain.gtkBookmarks(), "/home/ada/.config/gtk-3.0/bookmarks");
  EXPECT_EQ(plain.kdePlaces(), "/home/ada/.local/share/user-places.xbel");

  // "/data" stands in for /home/ada/.local/share and "/conf" for /home/ada/.config; the mount root
  // depends on the home folder alone and stays.
  const DefaultPaths moved("/home/ada", "/data", "/conf");
  EXPECT_EQ(moved.supportFolder(), "/data/Varnex Kessa");
  EXPECT_EQ(moved.mountRoot(), "/home/ada/Varnex Kessa");
  EXPECT_EQ(moved.settingsFolder(), "/conf/varnex-kessa");

  // The variables as they were come back at the end.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"HOME", {}}, {"XDG_DATA_HOME", {}}, {"XDG_CONFIG_HOME", {}}};
  // The text is copied before the first setenv, which may invalidate the pointer from getenv. A
  // variable that was not set stays nullopt, apart from one set to empty text.
  for (Saved& variable : saved) {
    if (const char* value = std::getenv(variable.name)) variable.value = value;
  }
  ::setenv("HOME", "/home/bob", 1);
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::setenv("XDG_CONFIG_HOME", "/etc-bob", 1);
  const DefaultPaths current = DefaultPaths::current();
  // The relative data folder is dropped for the default below HOME, while the absolute "/etc-bob"
  // is taken as it is. These checks are EXPECTs because a failed ASSERT would return before the
  // loop that restores the variables.
  EXPECT_EQ(current.dataHome, "/home/bob/.local/share");
  EXPECT_EQ(current.configHome, "/etc-bob");
  ::unsetenv("HOME");
  // Without HOME there is nothing to build the defaults on, so the call throws and returns no
  // half-made paths.
  EXPECT_THROW(DefaultPaths::current(), std::runtime_error);
  for (const Saved& variable : saved) {
    if (variable.value) {
      ::setenv(variable.name, variable.value->c_str(), 1);
    } else {
      ::unsetenv(variable.name);
    }
  }
}

TEST(AppFactsTest, AppInfoTakesTextMembersAndTreatsAnyOtherFileAsNoFacts) {
  kessa::testing::TemporaryDirectory folder;
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> endpoint;
    std::optional<std::string> transport;
  };
  // A wrong type costs only its own member: the endpoint 7 is dropped and "native-smb" beside it
  // is still read. The oversized case is valid JSON with a good member, so its length alone, over
  // 70000 characters, makes it no facts; a higher size limit would need a longer pad.
  const Case cases[] = {
      {"both", R"({"defaultEndpoint":"https://kessa.example/","mountTransport":"native-smb"})",
       "https://kessa.example/", "native-smb"},
      {"another type", R"({"defaultEndpoint":7,"mountTransport":"native-smb"})", std::nullopt,
       "native-smb"},
      {"not JSON", "defaultEndpoint=x", std::nullopt, std::nullopt},
      {"not an object", R"(["native-smb"])", std::nullopt, std::nullopt},
      {"oversized", R"({"mountTransport":"native-smb","pad":")" + std::string(70000, 'x') + "\"}",
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kessa::testing::writeFile(folder / "app.json", c.content, 0644);
    const AppInfo info = AppInfo::read(folder / "app.json");
    EXPECT_EQ(info.defaultEndpoint, c.endpoint);
    EXPECT_EQ(info.mountTransport, c.transport);
  }
  // A file that does not exist reads as no facts too, without an exception.
  EXPECT_EQ(AppInfo::read(folder / "missing.json").mountTransport, std::nullopt);
  kessa::testing::writeFile(folder / "app.json", R"({"version":"2.1"})", 0644);
  EXPECT_EQ(AppInfo::read(folder / "app.json").version, "2.1");
  // The same digits without quotes are a JSON number, and only text is taken.
  kessa::testing::writeFile(folder / "app.json", R"({"version":2.1})", 0644);
  EXPECT_EQ(AppInfo::read(folder / "app.json").version, std::nullopt);
}

TEST(AppFactsTest, BundleInfoSaysTheVersionOrDevelopment) {
  kessa::testing::TemporaryDirectory folder;
  struct Case {
    const char* name;
    std::string content;
    std::string version;
    std::string line;
  };
  // Version and build fall back separately: the number 1.4 gives "Development" but keeps "(812)",
  // and a lone version drops the brackets. Empty text counts as absent, so that case ends like the
  // one without a file.
  const Case cases[] = {
      {"both", R"({"version":"1.4.2","build":"812"})", "1.4.2", "Version 1.4.2 (812)"},
      {"no build", R"({"version":"1.4.2"})", "1.4.2", "Version 1.4.2"},
      {"a number", R"({"version":1.4,"build":"812"})", "Development", "Version Development (812)"},
      {"empty", R"({"version":"","build":""})", "Development", "Version Development"},
      {"no file", "", "Development", "Version Development"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, which the last case, writing none, would otherwise read.
    // Removing a file that is not there, as in the first round, is no error.
    std::filesystem::remove(folder / "app.json");
    if (!c.content.empty()) kessa::testing::writeFile(folder / "app.json", c.content, 0644);
    const BundleInfo bundle = BundleInfo::of(AppInfo::read(folder / "app.json"));
    EXPECT_EQ(bundle.installedVersion, c.version);
    EXPECT_EQ(bundle.versionLine(), c.line);
  }
}

}  // namespace
}  // namespace varnex
