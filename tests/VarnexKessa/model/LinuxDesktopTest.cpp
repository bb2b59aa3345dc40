// The Linux desktop over stand-in programs that record their argv and working folder: an item
// opened, one revealed through the file manager's bus call or, when none answers, its folder
// opened, and a terminal started in a folder; whether an opening found an application.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <future>

#include "VarnexKessa/model/LinuxDesktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::readFile;

class LinuxDesktopTest : public ::testing::Test {
 protected:
  // A program that writes its working folder and arguments, one a line, to `record`, and exits
  // with `status`.
  std::string program(const std::string& name, int status) {
    const fs::path file = folder_.path() / name;
    kessa::testing::writeFile(file,
                              "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                                  (folder_.path() / (name + ".txt")).string() + ".new\"\nmv \"" +
                                  (folder_.path() / (name + ".txt")).string() + ".new\" \"" +
                                  (folder_.path() / (name + ".txt")).string() + "\"\nexit " +
                                  std::to_string(status) + "\n",
                              0700);
    return file.string();
  }
  // The record of `name` once it is written.
  std::string recorded(const std::string& name) {
    const fs::path file = folder_.path() / (name + ".txt");
    EXPECT_TRUE(kessa::testing::eventually([&] { return fs::exists(file); }));
    return readFile(file);
  }

  kessa::testing::TemporaryDirectory folder_;
  const ProgramRunner runner_;
  kessa::TaskGroup workers_;
};

TEST_F(LinuxDesktopTest, OpensRevealsAndStartsATerminalWithArgv) {
  const fs::path item = folder_.path() / "a b, c; $(x)";
  fs::create_directories(item);
  LinuxDesktop desktop(runner_, workers_,
                       {program("open", 0), program("bus", 0), program("terminal", 0)});
  desktop.open(item, {});
  EXPECT_EQ(recorded("open"), fs::current_path().string() + "\n" + item.string() + "\n");

  desktop.reveal(item);
  const std::string bus = recorded("bus");
  EXPECT_NE(bus.find("org.freedesktop.FileManager1.ShowItems\n"), std::string::npos);
  EXPECT_NE(bus.find("array:string:file://"), std::string::npos);
  EXPECT_EQ(bus.find(','), std::string::npos);  // escaped: dbus-send splits arrays there

  desktop.terminal(item);
  EXPECT_EQ(recorded("terminal"), item.string() + "\n");
}

TEST_F(LinuxDesktopTest, WithoutAFileManagerOnTheBusTheFolderOpens) {
  const fs::path item = folder_.path() / "folder" / "file.txt";
  LinuxDesktop desktop(runner_, workers_, {program("open", 0), program("bus", 1), "/nonexistent"});
  desktop.reveal(item);
  EXPECT_EQ(recorded("open"),
            fs::current_path().string() + "\n" + item.parent_path().string() + "\n");
  desktop.terminal(item);  // a terminal that cannot start is left at that
}

TEST_F(LinuxDesktopTest, AnOpeningIsReportedFromHowTheOpenerEnds) {
  const fs::path item = folder_.path() / "notes.kx3";
  kessa::testing::writeFile(item, "x");
  // An opener that runs on, as the generic xdg-open does while the application it started runs;
  // it leaves its process id to be stopped afterwards.
  const fs::path runsOn = folder_.path() / "runs-on";
  const fs::path pidFile = folder_.path() / "runs-on.txt";
  kessa::testing::writeFile(runsOn,
                            "#!/bin/sh\necho $$ > \"" + pidFile.string() + ".new\"\nmv \"" +
                                pidFile.string() + ".new\" \"" + pidFile.string() +
                                "\"\nexec sleep 3600\n",
                            0700);
  struct Case {
    const char* what;
    std::string opener;
    double seconds;
    bool opened;
  };
  const Case cases[] = {
      {"an application took it", program("opened", 0), 1e6, true},
      {"no method for its kind (exit 3)", program("no-method", 3), 1e6, false},
      {"the desktop's opener failed (exit 4)", program("failed", 4), 1e6, false},
      {"no opener at all", (folder_.path() / "missing").string(), 1e6, false},
      {"still running when the verdict is due", runsOn.string(), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinuxDesktop desktop(runner_, workers_, {c.opener, "/nonexistent", "/nonexistent", c.seconds});
    std::promise<bool> reported;
    desktop.open(item, [&reported](bool opened) { reported.set_value(opened); });
    EXPECT_EQ(reported.get_future().get(), c.opened);
  }
  ::kill(std::stoi(recorded("runs-on")), SIGKILL);
}

}  // namespace
}  // namespace varnex
