// Runs smbtorture's subtests, one process each, against a share on 127.0.0.1, with the client's
// own files in a private folder out of the system's folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb::testing {

// Each of `names` must pass against //127.0.0.1/kessa at `port` for `user` with `password`,
// each within `seconds`.
inline void expectTortureSubtestsPass(std::uint16_t port, const std::string& user,
                                      const std::string& password,
                                      const std::vector<std::string>& names, double seconds = 60) {
  kessa::testing::TemporaryDirectory client;
  std::string configuration = "[global]\n";
  for (const char* folder : {"lock", "state", "cache", "private"}) {
    std::filesystem::create_directories(client / folder);
    const std::string key =
        std::string(folder) == "private" ? "private dir" : std::string(folder) + " directory";
    configuration += "  " + key + " = " + (client / folder).string() + "\n";
  }
  kessa::testing::writeFile(client / "client.conf", configuration);

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto result = kessa::testing::runProgram(
        {"smbtorture", "//127.0.0.1/kessa", "-s", (client / "client.conf").string(), "-U",
         user + "%" + password, "-p", std::to_string(port), "--fullname", name},
        seconds);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("success: " + name), std::string::npos) << result.output;
  }
}

}  // namespace smb::testing
