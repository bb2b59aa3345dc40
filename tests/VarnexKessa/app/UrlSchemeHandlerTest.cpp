// The URL scheme end to end on the desktop's own tools: scripts/install-url-handler registers the
// app's desktop entry in a temporary XDG home, and the real xdg-open (generic mode, no desktop)
// then starts the named program with the varnex-kessa: URL as its one argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UrlSchemeHandlerTest, TheInstalledEntryReceivesTheAppsUrls) {
  kessa::testing::TemporaryDirectory home;
  // Stands in for varnex-kessa: writes its arguments, one a line.
  const auto program = home / "fake-varnex-kessa";
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \""
                         << (home / "arguments").string() << "\"\n";
  std::filesystem::permissions(program, std::filesystem::perms(0700));
  // xdg-open consults scheme handlers only when a display variable is set; it never connects.
  const std::vector<std::string> environment = {"env",
                                                "-i",
                                                "PATH=/usr/bin:/bin",
                                                "HOME=" + home.path().string(),
                                                "XDG_DATA_HOME=" + (home / "data").string(),
                                                "XDG_CONFIG_HOME=" + (home / "config").string(),
                                                "DISPLAY=:0"};
  auto run = [&](std::vector<std::string> command) {
    std::vector<std::string> full = environment;
    full.insert(full.end(), command.begin(), command.end());
    return kessa::testing::runProgram(full);
  };

  const auto installed = run({"bash", KESSA_SOURCE_DIR "/scripts/install-url-handler", program});
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::string entry = contents(home / "data/applications/varnex-kessa.desktop");
  EXPECT_NE(entry.find("Exec=" + program.string() + " %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/varnex-kessa;"), std::string::npos);
  const auto query = run({"xdg-mime", "query", "default", "x-scheme-handler/varnex-kessa"});
  EXPECT_EQ(query.output, "varnex-kessa.desktop\n");

  const std::string callback = "varnex-kessa://auth/callback?state=a1&code=" + std::string(64, 'b');
  const auto opened = run({"xdg-open", callback});
  ASSERT_EQ(opened.status, 0) << opened.output;
  EXPECT_EQ(contents(home / "arguments"), callback + "\n");
  // Installing again changes nothing.
  EXPECT_EQ(run({"bash", KESSA_SOURCE_DIR "/scripts/install-url-handler", program}).status, 0);
  EXPECT_EQ(contents(home / "data/applications/varnex-kessa.desktop"), entry);
}

}  // namespace
}  // namespace varnex
