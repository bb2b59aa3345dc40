// smbclient, a real client that verifies the server's signatures when signing is required,
// signs in on each dialect and connects to a share; a wrong password is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/RunningServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

// Runs smbclient against the share under a time limit; returns its output and exit status.
std::pair<std::string, int> smbclient(std::uint16_t port, const std::string& password,
                                      const std::string& dialect) {
  const std::string command = "timeout 60 smbclient //127.0.0.1/kessa -p " + std::to_string(port) +
                              " -U " + testing::kUser + "%" + password + " -m " + dialect +
                              " --option='client signing=required' -c exit 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {"cannot start smbclient", -1};
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(SmbclientPeerTest, SignsInWithSigningRequiredOnEachDialect) {
  if (std::system("command -v smbclient >/dev/null") != 0) {
    GTEST_SKIP() << "smbclient is not installed";
  }
  kessa::testing::TemporaryDirectory folder;
  testing::RunningServer running;
  running.server().share("kessa",
                         std::make_shared<kessa::testing::LocalFolderFilesystem>(folder.path()));
  for (const char* dialect : {"SMB2_10", "SMB3_00", "SMB3_02"}) {
    const auto [output, status] = smbclient(running.port(), testing::kPassword, dialect);
    EXPECT_EQ(status, 0) << dialect << ": " << output;
  }
  const auto [output, status] = smbclient(running.port(), "wrong", "SMB3_02");
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("NT_STATUS_LOGON_FAILURE"), std::string::npos) << output;
}

}  // namespace
}  // namespace smb
