// The IOCTL controls a client needs before it uses a share, over real sockets.
#include <gtest/gtest.h>

#include "native-smb/smb/commands/Ioctl.h"
#include "tests/native-smb/smb/FileRequests.h"

namespace smb {
namespace {

using namespace testing;

constexpr std::uint32_t kDfsGetReferrals = 0x00060194;
constexpr std::uint32_t kValidateNegotiateInfo = 0x00140204;

kessa::Bytes ioctlBody(std::uint32_t control, kessa::ByteView input) {
  kessa::Bytes body(56, 0);
  storeLittle<std::uint16_t>(body, 0, 57);
  storeLittle(body, 4, control);
  std::fill(body.begin() + 8, body.begin() + 24, 0xFF);
  storeLittle<std::uint32_t>(body, 24, 64 + 56);
  storeLittle(body, 28, static_cast<std::uint32_t>(input.size()));
  storeLittle<std::uint32_t>(body, 44, 4280);
  storeLittle<std::uint32_t>(body, 48, 1);  // an FSCTL
  appendBytes(body, input);
  return body;
}

// The client's NEGOTIATE values as RawClient sends them, with `capabilities` in place of its own.
kessa::Bytes validateInput(std::uint32_t capabilities) {
  kessa::Bytes input;
  appendLittle(input, capabilities);
  input.resize(20, 0x11);                 // the client GUID
  appendLittle<std::uint16_t>(input, 1);  // SecurityMode
  appendLittle<std::uint16_t>(input, 1);
  appendLittle<std::uint16_t>(input, 0x0302);
  return input;
}

TEST(IoctlTest, ValidatesTheNegotiationAndRefusesDfs) {
  RunningServer server;
  FileClient client(server.port(), 0x0302);

  const kessa::Bytes valid =
      client.send(Command::kIoctl, ioctlBody(kValidateNegotiateInfo, validateInput(0x7F)));
  ASSERT_EQ(statusOfReply(valid), 0u);
  ASSERT_EQ(valid.size(), 64u + 48u + 24u);
  EXPECT_EQ(loadLittle<std::uint32_t>(valid, 64 + 32), 112u);
  EXPECT_EQ(loadLittle<std::uint32_t>(valid, 112), 4u);  // large MTU
  EXPECT_TRUE(std::equal(server.server().guid().begin(), server.server().guid().end(),
                         valid.begin() + 116));
  EXPECT_EQ(loadLittle<std::uint16_t>(valid, 132), 1);
  EXPECT_EQ(loadLittle<std::uint16_t>(valid, 134), 0x0302);

  const kessa::Bytes changed =
      client.send(Command::kIoctl, ioctlBody(kValidateNegotiateInfo, validateInput(0x7E)));
  EXPECT_EQ(statusOfReply(changed), statusOf(NtStatus::kAccessDenied));
  EXPECT_EQ(statusOfReply(client.send(Command::kIoctl, ioctlBody(kDfsGetReferrals, {}))),
            statusOf(NtStatus::kNotSupported));
  // The connection stays and answers.
  EXPECT_EQ(statusOfReply(client.send(Command::kEcho, simpleBody())), 0u);
}

}  // namespace
}  // namespace smb
