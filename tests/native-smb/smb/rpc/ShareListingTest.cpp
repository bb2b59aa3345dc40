// The share listing through IPC$ and the srvsvc pipe, as real clients ask for it: smbclient -L
// with signing required, and impacket's listShares and NetrShareEnum.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/RunningServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using kessa::testing::runProgram;

// impacket is Debian's package, installed for the system's Python.
constexpr const char* kPython = "/usr/bin/python3";

// Takes port, user and password as arguments and prints one name|type|comment row per share, with
// the type in hex. The [:-1] slices drop the terminator that impacket leaves on NDR strings. The
// second half opens the pipe over the same signed-in connection and asks for level 2, whose error
// code is printed in decimal.
constexpr const char* kImpacketListing = R"(
import sys
from impacket.smbconnection import SMBConnection
from impacket.dcerpc.v5 import transport, srvs
from impacket.dcerpc.v5.rpcrt import DCERPCException
port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
connection = SMBConnection('127.0.0.1', '127.0.0.1', sess_port=port)
connection.login(user, password)
for share in connection.listShares():
    print('%s|%x|%s' % (share['shi1_netname'][:-1], share['shi1_type'], share['shi1_remark'][:-1]))
pipe = transport.SMBTransport('127.0.0.1', port, r'\srvsvc', smb_connection=connection)
rpc = pipe.get_dce_rpc()
rpc.connect()
rpc.bind(srvs.MSRPC_UUID_SRVS)
try:
    srvs.hNetrShareEnum(rpc, 2)
    print('level 2 answered')
except DCERPCException as failure:
    print('level 2: %d' % failure.get_error_code())
)";

class ShareListingTest : public ::testing::Test {
 protected:
  // Only "kessa" is added here. The IPC$ row that the tests expect has to come from the server
  // itself.
  void SetUp() override {
    server_.server().share("kessa",
                           std::make_shared<kessa::testing::LocalFolderFilesystem>(folder_.path()));
  }

  // Declared before the server so that it is destroyed after it: the folder still exists while the
  // server that shares it goes away.
  kessa::testing::TemporaryDirectory folder_;
  testing::RunningServer server_;
};

TEST_F(ShareListingTest, SmbclientListsTheShareAndIpcWithSigningRequired) {
  // The -m option sets the highest dialect smbclient offers, so the listing is tried at rising
  // protocol levels.
  for (const char* dialect : {"SMB2_10", "SMB3_00", "SMB3"}) {
    SCOPED_TRACE(dialect);
    // The user%password form keeps smbclient from prompting. Signing is required twice because
    // Samba has a separate setting for IPC$ connections.
    const auto result =
        runProgram({"smbclient", "-L", "//127.0.0.1", "-p", std::to_string(server_.port()), "-U",
                    std::string(testing::kUser) + "%" + testing::kPassword, "-m", dialect,
                    "--option=clientsigning=required", "--option=clientipcsigning=required"},
                   30);
    ASSERT_EQ(result.status, 0) << result.output;
    // The runs of spaces are smbclient's column padding and are part of the match.
    EXPECT_NE(result.output.find("kessa           Disk"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("IPC$            IPC       Remote IPC"), std::string::npos)
        << result.output;
  }
}

TEST_F(ShareListingTest, ImpacketListsTheSameRowsAndRefusesLevelTwo) {
  // With -c, Python puts the arguments after the script into sys.argv from index 1.
  const auto result = runProgram({kPython, "-c", kImpacketListing, std::to_string(server_.port()),
                                  testing::kUser, testing::kPassword},
                                 30);
  ASSERT_EQ(result.status, 0) << result.output;
  // Comparing the whole output also fixes the order of the rows and rules out extra ones.
  EXPECT_EQ(result.output, "kessa|0|\nIPC$|80000003|Remote IPC\nlevel 2: 124\n");
}

}  // namespace
}  // namespace smb
