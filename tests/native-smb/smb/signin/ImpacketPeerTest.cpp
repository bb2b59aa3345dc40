// impacket, a real SMB client, signs in to the server: dialects 2.1, 3.0 and its default
// negotiation, a wrong password and a retry on the same connection, and signing required with
// signed ECHOs. The signing key impacket derives must equal the server's derivation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "native-smb/smb/signin/Signing.h"
#include "tests/native-smb/smb/Hex.h"
#include "tests/native-smb/smb/PythonPeer.h"
#include "tests/native-smb/smb/RunningServer.h"

namespace smb {
namespace {

TEST(ImpacketPeerTest, SignsInOnEachDialectRetriesAfterAWrongPasswordAndSigns) {
  if (!testing::impacketInstalled())
    GTEST_SKIP() << "impacket is not installed for " << testing::kPython;
  testing::RunningServer running;
  const auto [lines, exitStatus] =
      testing::runPeer("impacket_sign_in.py " + std::to_string(running.port()) + " " +
                       testing::kUser + " " + testing::kPassword);
  std::string output;
  for (const auto& line : lines) output += line + "\n";
  ASSERT_EQ(exitStatus, 0) << output;
  ASSERT_EQ(lines.size(), 3u) << output;

  const struct {
    const char* asked;
    const char* dialect;
  } expected[] = {{"0x210", "0x210"}, {"0x300", "0x300"}, {"default", "0x300"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const nlohmann::json report = nlohmann::json::parse(lines[i]);
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(report["asked"], expected[i].asked);
    EXPECT_EQ(report["dialect"], expected[i].dialect);
    EXPECT_EQ(report["wrong"], "0xc000006d");  // STATUS_LOGON_FAILURE
    EXPECT_EQ(report["retry"], "signed in");
    EXPECT_EQ(report["signing"], true);
    EXPECT_EQ(report["echoes"], 2);
    const kessa::Bytes sessionKey = testing::hex(report["sessionKey"].get<std::string>());
    ASSERT_EQ(sessionKey.size(), 16u);
    if (std::string(expected[i].dialect) == "0x300") {
      EXPECT_EQ(testing::hexOf(Signing::signingKeyFor(0x0300, sessionKey)),
                report["signingKey"].get<std::string>());
    }
  }
}

}  // namespace
}  // namespace smb
