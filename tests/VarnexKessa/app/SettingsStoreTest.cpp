// The settings file as the app keeps it: typed values that survive a reopen, a private folder and
// file from their creation, and stored files that fail their checks read as no settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "VarnexKessa/app/SettingsStore.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::modeOf;

TEST(SettingsStoreTest, TypedValuesSurviveAReopenInAPrivateFile) {
  kessa::testing::TemporaryDirectory home;
  // Neither folder level exists yet, so the store has to create both.
  const fs::path folder = home / "config" / "varnex-kessa";
  {
    // This store is gone before the folder is opened again, so the values read further down can
    // only come from the file.
    SettingsStore store(folder);
    EXPECT_EQ(store.get<std::string>("networkPolicy"), std::nullopt);
    ::umask(0);  // the modes come from the store, not from the umask
    store.set("networkPolicy", std::string("lowImpact"));
    store.set("setupCompleted", true);
    store.set("lastDrives", 3);
    ::umask(022);
  }
  EXPECT_EQ(modeOf(folder), 0700);
  EXPECT_EQ(modeOf(folder / "settings.json"), 0600);
  SettingsStore store(folder);
  EXPECT_EQ(store.get<std::string>("networkPolicy"), "lowImpact");
  EXPECT_EQ(store.get<bool>("setupCompleted"), true);
  EXPECT_EQ(store.get<int>("lastDrives"), 3);
  // A value of another type reads as none.
  EXPECT_EQ(store.get<bool>("networkPolicy"), std::nullopt);
  store.remove("networkPolicy");
  // A second store reads the folder while the first is still open, which shows that remove()
  // reaches the file at once and not when the store is destroyed.
  EXPECT_EQ(SettingsStore(folder).get<std::string>("networkPolicy"), std::nullopt);
}

TEST(SettingsStoreTest, AFileThatFailsItsChecksReadsAsNoSettingsAndIsReplacedAtTheFirstChange) {
  kessa::testing::TemporaryDirectory home;
  const std::string stored = R"({"networkPolicy":"lowImpact"})";
  struct Case {
    const char* name;
    void (*pose)(const fs::path& file, const std::string& content);
  };
  // The first three cases store valid settings, so reading none can only come from the check on
  // the file itself: its mode, its owner or its being a link. The last has a proper file whose
  // JSON is an array.
  const Case cases[] = {
      {"open to others",
       [](const fs::path& file, const std::string& content) {
         kessa::testing::writeFile(file, content, 0644);
       }},
      {"another owner",
       [](const fs::path& file, const std::string& content) {
         kessa::testing::writeFile(file, content);
         kessa::testing::giveToNobody(file);
       }},
      {"a symbolic link",
       [](const fs::path& file, const std::string& content) {
         kessa::testing::writeFile(file.parent_path() / "elsewhere.json", content);
         // The link's target is relative and resolves from the link's own folder, where the valid
         // settings were just written.
         fs::create_symlink("elsewhere.json", file);
       }},
      {"not an object",
       [](const fs::path& file, const std::string&) { kessa::testing::writeFile(file, "[1]"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = home / c.name;
    fs::create_directories(folder);
    // The folder is made private so that it gives no reason of its own to refuse the settings.
    fs::permissions(folder, fs::perms::owner_all);
    c.pose(folder / "settings.json", stored);
    SettingsStore store(folder);
    EXPECT_EQ(store.get<std::string>("networkPolicy"), std::nullopt);
    // The refused file does not block the store: the first change puts a new one in its place.
    // With the link, the link itself gives way to a regular file, and the 0644 case ends at 0600
    // rather than keeping its old mode.
    store.set("setupCompleted", true);
    EXPECT_FALSE(fs::is_symlink(folder / "settings.json"));
    EXPECT_EQ(modeOf(folder / "settings.json"), 0600);
    EXPECT_EQ(SettingsStore(folder).get<bool>("setupCompleted"), true);
  }
}

}  // namespace
}  // namespace varnex
