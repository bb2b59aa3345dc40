// TREE_CONNECT over real sockets, and the access rules of a share.
#include <gtest/gtest.h>

#include "native-smb/smb/commands/TreeConnect.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using testing::FileClient;
using testing::statusOf;

// Serves one folder under three names that differ only in their access rules. The client's user is
// not "someone", so "closed" refuses it and "shown" lets it in to read only.
class TreeConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().share("kessa", files_);
    server_.server().share("closed", files_, {[](Share& share) { share.allow = {"someone"}; }});
    server_.server().share("shown", files_, {[](Share& share) { share.writers = {"someone"}; }});
  }

  kessa::testing::TemporaryDirectory folder_;
  // Initialized from folder_, which must therefore stay declared before it.
  std::shared_ptr<kessa::testing::LocalFolderFilesystem> files_ =
      std::make_shared<kessa::testing::LocalFolderFilesystem>(folder_.path());
  testing::RunningServer server_;
};

TEST_F(TreeConnectTest, ConnectsSharesAndIpcByTheLastPartOfThePath) {
  FileClient client(server_.port());
  struct Case {
    std::string path;
    std::uint32_t status;
    std::uint8_t shareType;
    std::uint32_t access;
  };
  // Share type 1 is a disk and 2 a pipe. The access mask 0x001F01FF grants everything, 0x00120089
  // only reading. Share names match in any letter case, and a bare name works like a full path.
  const Case cases[] = {
      {"\\\\127.0.0.1\\ipc$", 0, 2, 0x001F01FF},
      {"\\\\127.0.0.1\\KESSA", 0, 1, 0x001F01FF},
      {"kessa", 0, 1, 0x001F01FF},
      {"\\\\127.0.0.1\\shown", 0, 1, 0x00120089},
      {"\\\\127.0.0.1\\closed", statusOf(NtStatus::kAccessDenied), 0, 0},
      {"\\\\127.0.0.1\\nothing", statusOf(NtStatus::kBadNetworkName), 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    kessa::Bytes reply;
    const auto [status, treeId] = client.treeConnect(test.path, &reply);
    EXPECT_EQ(status, test.status);
    // A refusal has no tree fields to check, so the rest applies to successes alone.
    if (status != 0) continue;
    EXPECT_EQ(reply.size(), 64u + 16u);
    EXPECT_EQ(reply[64 + 2], test.shareType);
    EXPECT_EQ(loadLittle<std::uint32_t>(reply, 64 + 12), test.access);
    EXPECT_NE(treeId, 0u);
  }
}

TEST_F(TreeConnectTest, TreeIdsCountFromOneAndAreNeverReused) {
  FileClient client(server_.port());
  EXPECT_EQ(client.treeConnect("kessa").second, 1u);
  EXPECT_EQ(client.treeConnect("IPC$").second, 2u);
  // Ends tree 2; the next connect still gets 3, so an old id cannot come to mean a new tree.
  client.send(Command::kTreeDisconnect, testing::simpleBody(), 2);
  EXPECT_EQ(client.treeConnect("kessa").second, 3u);
  // Another connection counts on its own.
  FileClient other(server_.port());
  EXPECT_EQ(other.treeConnect("kessa").second, 1u);
}

TEST_F(TreeConnectTest, APathOutsideTheMessageEndsTheConnection) {
  FileClient client(server_.port());
  kessa::Bytes body = testing::treeConnectBody("kessa");
  // The path length at offset 6 claims 200 bytes, more than the message holds.
  storeLittle<std::uint16_t>(body, 6, 200);
  testing::RequestFields fields;
  fields.messageId = client.raw().nextMessageId();
  fields.sessionId = client.raw().sessionId();
  // Sent as a raw frame because no reply will come; the closed connection is the answer.
  client.raw().sendFrame(testing::request(Command::kTreeConnect, fields, body));
  EXPECT_TRUE(client.raw().closedWithin());
}

// Checks the share's rules alone, without a server. An empty list restricts nobody; a user missing
// from the writers may still connect, but only to read.
TEST(ShareAccessTest, DecidesWhoMayConnectAndWrite) {
  struct Case {
    const char* name;
    std::function<void(Share&)> configure;
    const char* user;
    bool mayConnect;
    bool readOnly;
  };
  const Case cases[] = {
      {"no rules", [](Share&) {}, "anyone", true, false},
      {"read-only share", [](Share& s) { s.readOnly = true; }, "anyone", true, true},
      {"allowed user", [](Share& s) { s.allow = {"ann"}; }, "ann", true, false},
      {"allow is exact case", [](Share& s) { s.allow = {"ann"}; }, "Ann", false, false},
      {"a writer", [](Share& s) { s.writers = {"ann"}; }, "ann", true, false},
      {"not a writer", [](Share& s) { s.writers = {"ann"}; }, "bob", true, true},
      {"decide replaces the lists",
       [](Share& s) {
         s.allow = {"ann"};
         // The two fields say whether the user may connect and whether they may write. The allow
         // list would shut bob out, but decide is asked in its place and lets him in as a reader.
         s.decide = [](const std::string& user) { return Share::Access{user == "bob", false}; };
       },
       "bob", true, true},
      {"read-only beats decide",
       [](Share& s) {
         s.readOnly = true;
         // decide grants writing here, yet the share's own readOnly flag still wins.
         s.decide = [](const std::string&) { return Share::Access{true, true}; };
       },
       "bob", true, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Share share;
    test.configure(share);
    EXPECT_EQ(share.mayConnect(test.user), test.mayConnect);
    EXPECT_EQ(share.readOnlyFor(test.user), test.readOnly);
  }
}

}  // namespace
}  // namespace smb
