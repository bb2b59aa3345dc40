// Sign-in and message signing seen from a raw client over real sockets.
#include <gtest/gtest.h>

#include "native-smb/smb/signin/Signing.h"
#include "native-smb/smb/wire/NtStatus.h"
#include "tests/native-smb/smb/Hex.h"
#include "tests/native-smb/smb/RawClient.h"
#include "tests/native-smb/smb/RunningServer.h"

namespace smb {
namespace {

using testing::RawClient;
using testing::RequestFields;
using testing::RunningServer;

// Replies give their status as a plain number, so the enum has to be converted before comparing.
constexpr std::uint32_t status(NtStatus value) { return static_cast<std::uint32_t>(value); }

// Looks at the signed flag in the header and nothing else; whether the signature is right is up to
// Signing::verify.
bool isSigned(kessa::ByteView reply) {
  return (loadLittle<std::uint32_t>(reply, kFlagsOffset) & kFlagSigned) != 0;
}

// Gives each test its own server. The tests open their own RawClient connections to it, since
// dialect, session and signing key belong to the connection under test.
class SignInAndSigningTest : public ::testing::Test {
 protected:
  // Builds an ECHO for the client's current session and signs it with the client's current key, so
  // the client must have signed in first. Each call takes the next message id, so echoes have to
  // be sent in the order they were made.
  kessa::Bytes signedEcho(RawClient& client, std::uint32_t flags = 0) {
    RequestFields fields;
    fields.flags = flags;
    fields.messageId = client.nextMessageId();
    fields.sessionId = client.sessionId();
    return client.signedCopy(testing::request(Command::kEcho, fields, testing::simpleBody()));
  }

  RunningServer server_;
};

TEST_F(SignInAndSigningTest, SignedEchoesVerifyUnderEachDialectsAlgorithm) {
  // SMB 2.1, 3.0 and 3.0.2. Offering one dialect at a time leaves the server no other choice.
  for (std::uint16_t dialect : {0x0210, 0x0300, 0x0302}) {
    RawClient client(server_.port());
    client.negotiate({dialect});
    const kessa::Bytes done = client.signIn(testing::kUser, testing::kPassword);
    ASSERT_EQ(testing::statusOfReply(done), 0u) << dialect;
    // The success reply is signed under the new session's key, though the request was not.
    EXPECT_TRUE(isSigned(done));
    EXPECT_TRUE(Signing::verify(dialect, client.signingKey(), done)) << dialect;

    // Here the request is signed too, so the server has to verify it before it answers under the
    // same key.
    const kessa::Bytes reply = client.exchange(signedEcho(client));
    EXPECT_EQ(testing::statusOfReply(reply), 0u) << dialect;
    EXPECT_TRUE(isSigned(reply));
    EXPECT_TRUE(Signing::verify(dialect, client.signingKey(), reply)) << dialect;
    // The other algorithm does not verify it: 3.x signs with AES-CMAC, 2.1 with HMAC-SHA256.
    EXPECT_FALSE(Signing::verify(dialect == 0x0210 ? 0x0302 : 0x0210, client.signingKey(), reply));
  }
}

TEST_F(SignInAndSigningTest, TheSmb3SigningKeyIsDerivedFromTheSessionKey) {
  RawClient client(server_.port());
  client.negotiate({0x0302});
  client.signIn(testing::kUser, testing::kPassword);
  // The key derivation written out. The two zero bytes are the terminator of the label and the
  // separator after it; the last part is the terminator of the context followed by the length,
  // 0x80 bits.
  kessa::Bytes expected = Crypto::hmacSha256(
      client.sessionKey(),
      {testing::hex("00000001"), kessa::bytesOf("SMB2AESCMAC"), testing::hex("0000"),
       kessa::bytesOf("SmbSign"), testing::hex("00 00000080")});
  expected.resize(16);
  EXPECT_EQ(client.signingKey(), expected);
  // Dialect 2.1 derives nothing and signs with the session key itself.
  EXPECT_EQ(Signing::signingKeyFor(0x0210, client.sessionKey()), client.sessionKey());
}

TEST_F(SignInAndSigningTest, AFlippedSignatureByteIsDeniedAndEndsTheChain) {
  RawClient client(server_.port());
  client.negotiate({0x0302});
  client.signIn(testing::kUser, testing::kPassword);
  kessa::Bytes first = signedEcho(client);
  kessa::Bytes second = signedEcho(client);
  kessa::Bytes third = signedEcho(client);
  // Chaining moves NextCommand, so each is signed again after padding.
  std::vector<kessa::Bytes> parts = {first, second, third};
  // Requests in a chain start on 8-byte boundaries, so a part of 68 bytes would be padded to 72
  // and NextCommand set to 72. The last part is left alone, as nothing follows it.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parts[i].resize((parts[i].size() + 7) / 8 * 8, 0);
    storeLittle(parts[i], kNextCommandOffset, static_cast<std::uint32_t>(parts[i].size()));
  }
  // The signature covers NextCommand and the padding, both changed above, so the earlier
  // signatures no longer hold.
  for (auto& part : parts) part = client.signedCopy(part);
  // Done after signing, so the signature is the only thing wrong with the second request.
  parts[1][kSignatureOffset + 5] ^= 0x01;
  kessa::Bytes frame;
  for (const auto& part : parts) frame.insert(frame.end(), part.begin(), part.end());

  const std::vector<kessa::Bytes> replies = testing::splitReplies(client.exchange(frame));
  // Three requests went out. The denied second one is answered and the third is dropped without a
  // reply.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(testing::statusOfReply(replies[0]), 0u);
  EXPECT_EQ(testing::statusOfReply(replies[1]), status(NtStatus::kAccessDenied));
  // The first reply's signature covers its NextCommand and its padding.
  EXPECT_EQ(replies[0].size() % 8, 0u);
  EXPECT_TRUE(Signing::verify(0x0302, client.signingKey(), replies[0]));
  // The refusal is itself signed, so the client can tell that it comes from the server.
  EXPECT_TRUE(Signing::verify(0x0302, client.signingKey(), replies[1]));
  // The connection goes on.
  EXPECT_EQ(testing::statusOfReply(client.exchange(signedEcho(client))), 0u);
}

TEST_F(SignInAndSigningTest, ASignedRequestWithoutASessionIsDeniedUnsigned) {
  RawClient client(server_.port());
  client.negotiate({0x0302});
  RequestFields fields;
  // The flag is set before any sign-in. There is no session key yet to check the request or to
  // sign the reply, so the denial comes back unsigned.
  fields.flags = kFlagSigned;
  const kessa::Bytes reply =
      client.exchange(testing::request(Command::kEcho, fields, testing::simpleBody()));
  EXPECT_EQ(testing::statusOfReply(reply), status(NtStatus::kAccessDenied));
  EXPECT_FALSE(isSigned(reply));
}

TEST_F(SignInAndSigningTest, AnUnsignedRequestOnASignedSessionGetsAnUnsignedReply) {
  RawClient client(server_.port());
  client.negotiate({0x0300});
  client.signIn(testing::kUser, testing::kPassword);
  RequestFields fields;
  fields.sessionId = client.sessionId();
  fields.messageId = client.nextMessageId();
  const kessa::Bytes reply =
      client.exchange(testing::request(Command::kEcho, fields, testing::simpleBody()));
  EXPECT_EQ(testing::statusOfReply(reply), 0u);
  // A signed-in session does not force signing here: the reply follows the request, which carried
  // no signed flag.
  EXPECT_FALSE(isSigned(reply));
}

TEST_F(SignInAndSigningTest, AWrongPasswordFailsAndTheSameConnectionThenSignsIn) {
  RawClient client(server_.port());
  client.negotiate({0x0302});
  // Each signIn runs a whole exchange of its own on the same connection, so a failure must leave
  // no state behind that spoils the next attempt.
  EXPECT_EQ(testing::statusOfReply(client.signIn(testing::kUser, "wrong")),
            status(NtStatus::kLogonFailure));
  EXPECT_EQ(testing::statusOfReply(client.signIn("KESSA", testing::kPassword)),
            status(NtStatus::kLogonFailure));  // names are matched exactly
  EXPECT_EQ(testing::statusOfReply(client.signIn(testing::kUser, testing::kPassword)), 0u);
}

// A client may send NTLM messages bare or wrapped in SPNEGO, and the server has to answer in the
// same form. The first client signs in bare, the second one wrapped.
TEST_F(SignInAndSigningTest, RepliesAreWrappedAsTheExchangeWas) {
  RawClient raw(server_.port());
  raw.negotiate({0x0302});
  const kessa::Bytes rawDone = raw.signIn(testing::kUser, testing::kPassword);
  EXPECT_EQ(testing::statusOfReply(rawDone), 0u);
  EXPECT_EQ(raw.challengeBuffer()[0], 'N');  // the CHALLENGE message itself
  // A bare exchange has nothing more to say on success, so the final buffer is empty.
  EXPECT_TRUE(RawClient::securityBufferOf(rawDone).empty());

  RawClient wrapped(server_.port());
  wrapped.negotiate({0x0302});
  const kessa::Bytes done = wrapped.signIn(testing::kUser, testing::kPassword, true);
  EXPECT_EQ(testing::statusOfReply(done), 0u);
  // NegTokenResp, accept-incomplete, NTLMSSP as the supported mechanism.
  EXPECT_EQ(wrapped.challengeBuffer()[0], 0xA1);
  EXPECT_NE(
      testing::hexOf(wrapped.challengeBuffer()).find("a0030a0101a10c060a2b06010401823702020a"),
      std::string::npos);
  // A NegTokenResp whose only field is the state 0, accept-completed.
  EXPECT_EQ(testing::hexOf(RawClient::securityBufferOf(done)), "a1073005a0030a0100");
  EXPECT_TRUE(Signing::verify(0x0302, wrapped.signingKey(), done));
}

TEST_F(SignInAndSigningTest, SecurityBuffersThatAreNotNtlmAreRefused) {
  RawClient client(server_.port());
  client.negotiate({0x0302});
  // In DER the length byte 0x80 means indefinite and 0x84 announces four more length bytes. The
  // token under 12 bytes ends inside its message type, and the last one has type 2, which only a
  // server sends.
  const struct {
    const char* what;
    kessa::Bytes buffer;
  } cases[] = {
      {"empty", {}},
      {"indefinite length", testing::hex("a0803000")},
      {"four length bytes", testing::hex("a084000000023000")},
      {"not SPNEGO", testing::hex("6006060468656c6c")},
      {"a token under 12 bytes", testing::hex("4e544c4d5353500001")},
      {"a second message", testing::hex("4e544c4d53535000020000000000000000")},
  };
  for (const auto& one : cases) {
    RequestFields fields;
    // The cases share one connection, so each needs a new message id.
    fields.messageId = client.nextMessageId();
    const kessa::Bytes reply = client.exchange(
        testing::request(Command::kSessionSetup, fields, testing::sessionSetupBody(one.buffer)));
    EXPECT_EQ(testing::statusOfReply(reply), status(NtStatus::kLogonFailure)) << one.what;
  }
  // The connection still takes a full sign-in after all the refusals, and an unknown user gets the
  // same status as a wrong password.
  EXPECT_EQ(testing::statusOfReply(client.signIn("nobody", testing::kPassword)),
            status(NtStatus::kLogonFailure));
}

TEST_F(SignInAndSigningTest, ASignedReauthenticationIsAnsweredUnderTheEarlierKey) {
  RawClient client(server_.port());
  client.negotiate({0x0302});
  client.signIn(testing::kUser, testing::kPassword);
  // Copied now because the next sign-in replaces the client's key.
  const kessa::Bytes earlierKey = client.signingKey();
  const kessa::Bytes reply = client.signIn(testing::kUser, testing::kPassword, false, true);
  EXPECT_EQ(testing::statusOfReply(reply), 0u);
  // The session keeps its id; only its key changes.
  EXPECT_EQ(client.sessionId(), 1u);
  // If both keys were equal, the check below could not tell which one signed the reply.
  ASSERT_NE(client.signingKey(), earlierKey);
  EXPECT_TRUE(Signing::verify(0x0302, earlierKey, reply));
  // Later messages use the new key.
  const kessa::Bytes echoed = client.exchange(signedEcho(client));
  EXPECT_EQ(testing::statusOfReply(echoed), 0u);
  EXPECT_TRUE(Signing::verify(0x0302, client.signingKey(), echoed));
}

TEST_F(SignInAndSigningTest, SessionIdsCountUpPerConnection) {
  RawClient client(server_.port());
  client.negotiate({0x0302});
  client.signIn(testing::kUser, testing::kPassword);
  EXPECT_EQ(client.sessionId(), 1u);
  // This sign-in does not name the existing session, so it opens a second one instead of renewing
  // the first.
  client.signIn(testing::kUser, testing::kPassword);
  EXPECT_EQ(client.sessionId(), 2u);
  EXPECT_EQ(testing::statusOfReply(client.exchange(signedEcho(client))), 0u);
  RawClient other(server_.port());
  other.negotiate({0x0302});
  other.signIn(testing::kUser, testing::kPassword);
  // The count starts again at 1 on a new connection, so an id means something only together with
  // its connection.
  EXPECT_EQ(other.sessionId(), 1u);
}

TEST_F(SignInAndSigningTest, AnAuthenticateWithoutAChallengeIsRefused) {
  RawClient client(server_.port());
  client.negotiate({0x0302});
  // A third NTLM message with the right signature, type and fixed size but empty fields. It is the
  // first thing sent after the negotiation, so the server holds no nonce to verify it against.
  kessa::Bytes auth = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 3, 0, 0, 0};
  auth.resize(64, 0);
  RequestFields fields;
  const kessa::Bytes reply = client.exchange(
      testing::request(Command::kSessionSetup, fields, testing::sessionSetupBody(auth)));
  EXPECT_EQ(testing::statusOfReply(reply), status(NtStatus::kLogonFailure));
}

TEST_F(SignInAndSigningTest, LogoffEndsTheSession) {
  RawClient client(server_.port());
  client.negotiate({0x0302});
  client.signIn(testing::kUser, testing::kPassword);
  RequestFields fields;
  fields.sessionId = client.sessionId();
  fields.messageId = client.nextMessageId();
  EXPECT_EQ(testing::statusOfReply(
                client.exchange(testing::request(Command::kLogoff, fields, testing::simpleBody()))),
            0u);
  // The client still has the old session id and key and signs with them, but the server no longer
  // knows the session.
  EXPECT_EQ(testing::statusOfReply(client.exchange(signedEcho(client))),
            status(NtStatus::kAccessDenied));
}

}  // namespace
}  // namespace smb
