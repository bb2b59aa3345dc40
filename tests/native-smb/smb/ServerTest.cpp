// The server's life and its bounds, over real sockets: shares, the connection cap, the sign-in
// time-out, closing, and random garbage that must end only its own connection.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "native-smb/smb/Server.h"
#include "native-smb/smb/commands/CompoundChain.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/RawClient.h"
#include "tests/native-smb/smb/RunningServer.h"
#include "tests/support/Eventually.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using testing::RawClient;
using testing::RequestFields;
using testing::RunningServer;

// True when an ECHO is answered with success; false when the server has closed the connection.
bool echoes(RawClient& client) {
  RequestFields fields;
  fields.messageId = client.nextMessageId();
  try {
    client.sendFrame(testing::request(Command::kEcho, fields, testing::simpleBody()));
  } catch (const std::exception&) {
    return false;
  }
  const std::optional<kessa::Bytes> reply = client.receive();
  return reply && testing::statusOfReply(*reply) == 0;
}

TEST(ServerTest, SharesNeedAPlainUniqueNameAndAFileSystem) {
  kessa::testing::TemporaryDirectory folder;
  auto filesystem = std::make_shared<kessa::testing::LocalFolderFilesystem>(folder.path());
  Server server("LUMA", dispatchChain);
  server.share("Drive", filesystem);
  EXPECT_EQ(server.shareByName("dRIVE")->name, "Drive");
  EXPECT_EQ(server.shareByName("other"), nullptr);
  const struct {
    std::string name;
    bool withFilesystem;
    const char* text;
  } refused[] = {
      {"", true, "smb: a share needs a name"},
      {"a/b", true, "smb: \"a/b\" is not a share name: it has a path separator in it"},
      {"a\\b", true, "smb: \"a\\\\b\" is not a share name: it has a path separator in it"},
      {"x", false, "smb: a share needs a filesystem"},
      {"DRIVE", true, "smb: there is already a share called \"DRIVE\""},
  };
  for (const auto& one : refused) {
    try {
      server.share(one.name, one.withFilesystem ? filesystem : nullptr);
      ADD_FAILURE() << one.name << " was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), one.text);
    }
  }
  bool applied = false;
  server.share("ro", filesystem, {[&](Share& share) {
                 share.readOnly = true;
                 applied = true;
               }});
  EXPECT_TRUE(applied);
  EXPECT_TRUE(server.shareByName("RO")->readOnly);
}

TEST(ServerTest, ConnectionsOverTheCapAreClosedAtOnce) {
  RunningServer running(ServerLimits{.maxConnections = 2});
  RawClient first(running.port());
  RawClient second(running.port());
  ASSERT_TRUE(echoes(first));
  ASSERT_TRUE(echoes(second));
  RawClient third(running.port());
  EXPECT_TRUE(third.closedWithin());
  // A place frees up when a connection ends.
  { RawClient leaving = std::move(first); }
  ASSERT_TRUE(
      kessa::testing::eventually([&] { return running.server().connectionCount() < 2; }, 10))
      << "the closed connection was never let go";
  RawClient fourth(running.port());
  EXPECT_TRUE(echoes(fourth));
}

TEST(ServerTest, AConnectionThatDoesNotSignInInTimeIsClosed) {
  // Time enough for a loaded machine to sign a connection in.
  constexpr auto kTimeout = std::chrono::seconds(2);
  RunningServer running(ServerLimits{.signInTimeout = kTimeout});
  RawClient signedIn(running.port());
  signedIn.negotiate({0x0302});
  ASSERT_EQ(testing::statusOfReply(signedIn.signIn(testing::kUser, testing::kPassword)), 0u);
  // Taken before the others exist: their time runs from when the server accepted them.
  const auto start = std::chrono::steady_clock::now();
  RawClient idle(running.port());
  RawClient chatty(running.port());
  // Talking is not signing in: the server answers until the time is up, then closes.
  const auto hang = start + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < hang && echoes(chatty)) {
  }
  EXPECT_LT(std::chrono::steady_clock::now(), hang) << "the talking connection was never closed";
  EXPECT_GE(std::chrono::steady_clock::now() - start, kTimeout);
  EXPECT_TRUE(idle.closedWithin(60));
  // Signed in before the others came, it is past its own time and still answers.
  EXPECT_TRUE(echoes(signedIn));
}

TEST(ServerTest, CloseEndsServeConnectionsAndLaterServes) {
  Server server("LUMA", dispatchChain);
  kessa::UniqueFd listener = Server::listenOnLoopback();
  const std::uint16_t port = Server::portOf(listener.get());
  std::thread serving([&] { server.serve(std::move(listener)); });
  RawClient client(port);
  ASSERT_TRUE(echoes(client));
  server.close();
  serving.join();
  EXPECT_TRUE(client.closedWithin());
  EXPECT_THROW(server.serve(Server::listenOnLoopback()), std::logic_error);
  server.close();  // a second close does nothing
}

// Random frames: some garbage, some valid headers with random bodies and fields. Each ends or
// answers its own connection; a bystander keeps being served.
TEST(ServerTest, AThousandRandomMalformedFramesLeaveTheServerServingOthers) {
  RunningServer running(ServerLimits{.maxConnections = 8});
  RawClient bystander(running.port());
  bystander.negotiate({0x0302});
  ASSERT_EQ(testing::statusOfReply(bystander.signIn(testing::kUser, testing::kPassword)), 0u);
  std::mt19937 random(20);
  auto byte = [&] { return static_cast<std::uint8_t>(random()); };
  for (int i = 0; i < 1000; ++i) {
    RawClient client(running.port());
    kessa::Bytes frame;
    if (i % 3 == 0) {
      frame.resize(random() % 200);
      for (auto& b : frame) b = byte();
    } else {
      RequestFields fields;
      fields.creditCharge = static_cast<std::uint16_t>(random() % 3);
      fields.flags = random() & 0xF;
      fields.nextCommand = random() % 4 == 0 ? random() % 300 : 0;
      fields.sessionId = random() % 3;
      kessa::Bytes body(random() % 120);
      for (auto& b : body) b = byte();
      const auto command = static_cast<Command>(random() % 20);
      kessa::Bytes message = testing::request(command, fields, body);
      if (random() % 4 == 0) message[random() % message.size()] ^= byte();
      frame = {0, 0, static_cast<std::uint8_t>(message.size() >> 8),
               static_cast<std::uint8_t>(message.size())};
      frame.insert(frame.end(), message.begin(), message.end());
    }
    if (!frame.empty()) client.sendRaw(frame);
    ::shutdown(client.fd(), SHUT_WR);
    // Whatever came back, the server lets the connection go.
    while (client.receive(10)) {
    }
    if (i % 100 == 0) {
      ASSERT_TRUE(echoes(bystander)) << "after " << i << " frames";
    }
  }
  EXPECT_TRUE(echoes(bystander));
}

}  // namespace
}  // namespace smb
