// Which mount points local search counts as the app's own, from a mount table in the kernel's
// form, and how a local row is opened.
#include <gtest/gtest.h>

#include "VarnexKessa/search/LocalOpener.h"
#include "VarnexKessa/search/OwnMounts.h"
#include "tests/VarnexKessa/search/SearchTree.h"
#include "tests/support/Eventually.h"

namespace varnex {
namespace {

using kessa::testing::TemporaryDirectory;

// A controller that only has a mount point and a private folder.
class PlacedMount final : public IMountController {
 public:
  PlacedMount(std::string drive, std::optional<std::string> path)
      : drive_(std::move(drive)), path_(std::move(path)) {}
  const std::optional<std::string>& mountPath() const override { return path_; }
  const std::optional<std::string>& failure() const override { return none_; }
  bool mounting() const override { return false; }
  const std::optional<std::filesystem::path>& resourceDirectory() const override {
    return resource_;
  }
  const std::string& drive() const override { return drive_; }
  const std::string& name() const override { return drive_; }
  void start() override {}
  MainTask reopen(std::string) override { co_return; }
  void setNetworkPolicy(kessa::NetworkPolicy) override {}
  bool interrupted() const override { return false; }
  std::function<void(std::stop_token)> unmount() const override { return {}; }

 private:
  std::string drive_;
  std::optional<std::string> path_;
  std::optional<std::string> none_;
  std::optional<std::filesystem::path> resource_;
};

// The extension's mount counts; a helper mount without its live session, a
// foreign file system, a drive without a row, and a controller of a drive no longer in the
// catalog do not.
TEST(OwnMountsTest, OnlyTheAppsLiveMountsCount) {
  TemporaryDirectory scratch;
  const std::string root = (scratch / "Varnex Kessa").string();
  // The table's form of the same path.
  const std::string listed = (scratch / "Varnex\\040Kessa").string();
  std::string table = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
  table += "2 1 0:50 / " + listed + "/Drive-aaaa rw - fuse.varnexfs src rw\n";
  table += "3 1 0:51 / " + listed + "/Drive-bbbb rw - fuse.kessa //kessa@127.0.0.1:4450/s rw\n";
  table += "4 1 0:52 / " + listed + "/Drive-cccc rw - nfs server:/x rw\n";
  table += "5 1 0:53 / " + listed + "/Drive-eeee rw - fuse.varnexfs src rw\n";
  kessa::testing::writeFile(scratch / "mountinfo", table);

  std::vector<kessa::Drive> drives;
  std::map<std::string, std::unique_ptr<IMountController>> mounts;
  for (const std::string id : {"aaaa", "bbbb", "cccc", "dddd"}) {
    drives.push_back({id, id});
    mounts[id] = std::make_unique<PlacedMount>(id, root + "/Drive-" + id);
  }
  mounts["eeee"] = std::make_unique<PlacedMount>("eeee", root + "/Drive-eeee");
  mounts["ffff"] = std::make_unique<PlacedMount>("ffff", std::nullopt);
  drives.push_back({"ffff", "ffff"});

  EXPECT_EQ(OwnMounts::points(drives, mounts, MountSystem(scratch / "mountinfo")),
            std::vector<std::string>{root + "/Drive-aaaa"});
}

class RecordingDesktop final : public Desktop {
 public:
  void open(const std::filesystem::path& item, Opened) override {
    calls.push_back("open " + item.string());
  }
  void reveal(const std::filesystem::path&) override {}
  void terminal(const std::filesystem::path&) override {}
  std::vector<std::string> calls;
};

// Only a .desktop file inside an application folder is launched; a .desktop file elsewhere, one
// that reaches an application folder's name by "..", and other files are opened as documents.
TEST(LocalOpenerTest, OnlyApplicationFoldersLaunch) {
  RecordingDesktop desktop;
  std::vector<std::string> launched;
  const LocalOpener opener(
      desktop, {"/usr/share/applications", "/home/u/.local/share/applications"},
      [&](const std::filesystem::path& file) { launched.push_back(file.string()); });
  opener.open("/usr/share/applications/org.example.App.desktop");
  opener.open("/home/u/.local/share/applications/sub/mine.desktop");
  opener.open("/home/u/Downloads/run-me.desktop");
  opener.open("/usr/share/applications/../../../home/u/Downloads/run-me.desktop");
  opener.open("/usr/share/applications-extra/x.desktop");
  opener.open("/usr/share/applications/README.txt");
  EXPECT_EQ(launched,
            (std::vector<std::string>{"/usr/share/applications/org.example.App.desktop",
                                      "/home/u/.local/share/applications/sub/mine.desktop"}));
  EXPECT_EQ(desktop.calls,
            (std::vector<std::string>{
                "open /home/u/Downloads/run-me.desktop",
                "open /usr/share/applications/../../../home/u/Downloads/run-me.desktop",
                "open /usr/share/applications-extra/x.desktop",
                "open /usr/share/applications/README.txt"}));
}

// The real launch starts the program a .desktop file names, through gio.
TEST(LocalOpenerTest, GioLaunchStartsTheApplication) {
  if (!std::filesystem::exists("/usr/bin/gio"))
    GTEST_SKIP() << "gio is not installed (libglib2.0-bin)";
  TemporaryDirectory scratch;
  const auto marker = scratch / "started";
  std::filesystem::create_directories(scratch / "applications");
  kessa::testing::writeFile(scratch / "applications/org.example.Marker.desktop",
                            "[Desktop Entry]\nType=Application\nName=Marker\nExec=/usr/bin/touch " +
                                marker.string() + "\n");
  LocalOpener::gioLaunch(scratch / "applications/org.example.Marker.desktop");
  EXPECT_TRUE(kessa::testing::eventually([&] { return std::filesystem::exists(marker); }));
}

}  // namespace
}  // namespace varnex
