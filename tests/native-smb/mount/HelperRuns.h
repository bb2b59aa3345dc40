// What the mount helper's program tests do with a running helper: read its ready line, reach its
// share with smbclient or a CHANGE_NOTIFY, and tell whether a process still runs.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>

#include "platform/Json.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/ProgramRun.h"

namespace nativemount::testing {

inline const std::string kCredential(64, 'a');

struct ReadyLine {
  pid_t journalPid = -1;
  std::uint16_t port = 0;
};

// The helper's ready line, which must be exactly {"journal_pid":N,"port":P} and a line feed;
// none, with a test failure naming the helper's last words, when it never came.
inline std::optional<ReadyLine> readyLineOf(kessa::testing::HelperProcess& helper) {
  const std::optional<std::string> line = helper.readyLine();
  if (!line) {
    ADD_FAILURE() << "no ready line: " << (helper.wait(), helper.errorText());
    return std::nullopt;
  }
  EXPECT_TRUE(std::regex_match(*line, std::regex(R"(\{"journal_pid":[0-9]+,"port":[0-9]+\}\n)")))
      << *line;
  const kessa::Json ready = kessa::json::parse(*line);
  return ReadyLine{ready["journal_pid"].get<pid_t>(), ready["port"].get<std::uint16_t>()};
}

// smbclient's run of `commands` on the share at `port`, signed in with the test credential.
inline kessa::testing::ProgramResult smbclient(std::uint16_t port, const std::string& commands,
                                               const std::string& share = "kessa",
                                               const std::string& user = "kessa") {
  return kessa::testing::runProgram(
      {"smbclient", "//127.0.0.1/" + share, "-p", std::to_string(port), "-U",
       user + "%" + kCredential, "-m", "SMB3", "-c", commands},
      60);
}

// Sends a CHANGE_NOTIFY for every kind of change in the folder `folder` and returns the status
// of its first reply: STATUS_PENDING while it waits.
inline std::uint32_t changeNotify(smb::testing::FileClient& client, std::uint32_t tree,
                                  const smb::FileId& folder) {
  kessa::Bytes body(32, 0);
  smb::storeLittle<std::uint16_t>(body, 0, 32);
  smb::storeLittle<std::uint32_t>(body, 4, 4096);
  std::copy(folder.begin(), folder.end(), body.begin() + 8);
  smb::storeLittle<std::uint32_t>(body, 24, 0x17);
  return smb::testing::statusOfReply(client.send(smb::Command::kChangeNotify, body, tree));
}

inline bool smbclientInstalled() { return std::system("command -v smbclient >/dev/null") == 0; }

inline bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace nativemount::testing
