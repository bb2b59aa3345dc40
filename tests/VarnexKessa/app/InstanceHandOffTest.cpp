// The single instance: a later start, a real process, hands its app URLs to the first one over
// the Unix socket; peers of another user and messages over the bounds are refused whole.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/app/InstanceListener.h"
#include "VarnexKessa/app/InstanceMessage.h"
#include "VarnexKessa/app/RunLoopExecutor.h"
#include "platform/UniqueFd.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

const std::string kCallback = "varnex-kessa://auth/callback?state=s&code=c";
const std::string kOpen = "varnex-kessa://open";

// Claims a private folder as the first instance and collects the URLs of each message in
// received_. forward() and sendRaw() block the test's thread until the peer is done, so the answer
// has to come without executor_ running; a test then calls receive() to run the executor until the
// messages are in.
class InstanceHandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = InstanceListener::folder(runtime_.path());
    listener_ = InstanceListener::claim(folder_, executor_, [this](InstanceMessage message) {
      received_.push_back(std::move(message.urls));
    });
    ASSERT_TRUE(listener_);
  }

  // Runs the forwarding program as a process of its own and returns its exit status. `prefix` is a
  // command to run it under, such as setpriv with its options, and stays empty for a plain start.
  int forward(const std::vector<std::string>& arguments, std::vector<std::string> prefix = {}) {
    prefix.push_back(KESSA_INSTANCE_FORWARD_PROGRAM);
    prefix.push_back(folder_.string());
    prefix.insert(prefix.end(), arguments.begin(), arguments.end());
    return kessa::testing::runProgram(prefix).status;
  }
  bool receive(std::size_t count) {
    return executor_.runUntil([&] { return received_.size() >= count; }, 30);
  }
  sockaddr_un socketAddress() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder_ / InstanceListener::kSocketName).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
  }
  // Sends `bytes` from this process as a raw peer; the answer it got ("" when none).
  std::string sendRaw(const std::string& bytes) {
    kessa::UniqueFd peer(socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = socketAddress();
    EXPECT_EQ(connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // MSG_NOSIGNAL turns a connection closed early by the listener into a failed expectation
    // instead of a SIGPIPE that would end the whole test program.
    EXPECT_EQ(send(peer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    // Closing only the sending half marks the end of the message while the answer can still be
    // read.
    shutdown(peer.get(), SHUT_WR);
    char answer[8];
    const ssize_t got = read(peer.get(), answer, sizeof answer);
    return got > 0 ? std::string(answer, got) : "";
  }

  kessa::testing::TemporaryDirectory runtime_;
  std::filesystem::path folder_;
  RunLoopExecutor executor_;
  std::vector<std::vector<std::string>> received_;
  // Declared last and so destroyed first: its handler uses received_ and it was given executor_,
  // and both must outlive it.
  std::unique_ptr<InstanceListener> listener_;
};

TEST_F(InstanceHandOffTest, ALaterStartForwardsItsAppUrlsAndExitsZero) {
  // The web address and the flag are left out on the way, and the two app URLs keep their order.
  EXPECT_EQ(forward({kCallback, "https://example.com", "--flag", kOpen}), 0);
  ASSERT_TRUE(receive(1));
  EXPECT_EQ(received_[0], (std::vector<std::string>{kCallback, kOpen}));
  // No URL at all asks the first instance to come forward.
  EXPECT_EQ(forward({}), 0);
  ASSERT_TRUE(receive(2));
  EXPECT_TRUE(received_[1].empty());
  // The folder is private, and only one process at a time is the first.
  struct stat facts {};
  ASSERT_EQ(stat(folder_.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0700u);
  RunLoopExecutor other;
  EXPECT_EQ(InstanceListener::claim(folder_, other, [](InstanceMessage) {}), nullptr);
}

TEST_F(InstanceHandOffTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the peer as another user (uid 65534)";
  // Let uid 65534 reach the socket, so that only the peer check stands in its way.
  std::filesystem::permissions(runtime_.path(), std::filesystem::perms(0711));
  std::filesystem::permissions(folder_, std::filesystem::perms(0711));
  std::filesystem::permissions(folder_ / InstanceListener::kSocketName,
                               std::filesystem::perms(0777));
  EXPECT_EQ(
      forward({kCallback}, {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"}),
      1);
  EXPECT_EQ(forward({kOpen}), 0);
  ASSERT_TRUE(receive(1));
  // The message of the test's own user shows that the listener still works after the refusal.
  // Running until idle gives a wrongly accepted kCallback its chance to appear before the exact
  // comparison.
  executor_.runUntilIdle();
  EXPECT_EQ(received_, (std::vector<std::vector<std::string>>{{kOpen}}));
}

TEST_F(InstanceHandOffTest, AMessageOverTheBoundsIsDroppedWhole) {
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += kOpen + "\n";
  // Each entry breaks one rule, and a single bad line drops the good ones beside it.
  // "varnex-kessa:" is 13 bytes, so kMaximumUrlBytes - 12 letters make a URL one byte too long,
  // while the - 13 used further down meets the bound exactly. The last entry gives its length, 16,
  // because a plain C string would stop at the null byte.
  const std::vector<std::string> refused = {
      seventeen,
      "varnex-kessa:" + std::string(InstanceMessage::kMaximumUrlBytes - 12, 'a') + "\n",
      kOpen + "\nhttps://example.com\n",
      kOpen,  // no line end
      "varnex-kessa://a b\n",
      std::string("varnex-kessa:\0x\n", 16),
  };
  for (const std::string& bytes : refused) EXPECT_EQ(sendRaw(bytes), "") << bytes.size();
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += kOpen + "\n";
  EXPECT_EQ(sendRaw(sixteen), "ok\n");
  EXPECT_EQ(
      sendRaw("varnex-kessa:" + std::string(InstanceMessage::kMaximumUrlBytes - 13, 'a') + "\n"),
      "ok\n");
  ASSERT_TRUE(receive(2));
  executor_.runUntilIdle();
  // Exactly the two accepted messages arrive, so nothing of the refused ones reached the handler,
  // not even their valid lines.
  EXPECT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0].size(), 16u);
}

TEST_F(InstanceHandOffTest, ADeadInstancesSocketIsReplaced) {
  listener_.reset();
  // A socket file with nobody listening, as a killed instance leaves it.
  kessa::UniqueFd stale(socket(AF_UNIX, SOCK_STREAM, 0));
  const sockaddr_un address = socketAddress();
  // bind() fails on a path that exists, so this also shows that the ended listener removed its
  // socket file. Closing the descriptor afterwards leaves the new file in place with nobody behind
  // it.
  ASSERT_EQ(bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  stale.reset();
  SetUp();
  EXPECT_EQ(forward({kOpen}), 0);
  EXPECT_TRUE(receive(1));
}

TEST(InstanceFolderTest, OnlyAPrivateFolderOfThisUserIsUsed) {
  kessa::testing::TemporaryDirectory runtime;
  std::filesystem::create_directory(runtime / "varnex-kessa");
  std::filesystem::permissions(runtime / "varnex-kessa", std::filesystem::perms(0755));
  EXPECT_THROW(InstanceListener::folder(runtime.path()), kessa::KessaFailure);
  std::filesystem::remove(runtime / "varnex-kessa");
  // The link's target belongs to this user and has mode 0700, so the link itself is the only
  // reason left for the refusal.
  std::filesystem::create_directory(runtime / "elsewhere", runtime.path());
  std::filesystem::permissions(runtime / "elsewhere", std::filesystem::perms(0700));
  std::filesystem::create_directory_symlink(runtime / "elsewhere", runtime / "varnex-kessa");
  EXPECT_THROW(InstanceListener::folder(runtime.path()), kessa::KessaFailure);
}

}  // namespace
}  // namespace varnex
