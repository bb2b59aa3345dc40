/*
 * Checks how a saved account is tied to a connection and how journal identities are derived from
 * it. A binding is made from an endpoint, a token and a realm, stored as JSON, and later validated
 * against the endpoint and token in use. The identities then hash either a binding or the bare
 * endpoint and token, together with a drive. What separates the two is a new token: it breaks the
 * validation in both directions of use, but an identity made from a binding stays the same.
 */
#include <gtest/gtest.h>

#include "KessaCore/records/JournalAccountBinding.h"
#include "KessaCore/records/JournalIdentity.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Sha256.h"

namespace kessa {
namespace {

const std::string kEndpoint = "https://kessa.example/";
const std::string kRealm(64, 'a');
// A wrong realm, token or endpoint gives this one message, so the failure does not tell which part
// differed.
constexpr const char* kMismatch =
    "The saved account identity does not match this connection. Sign in again.";

// Also requires that the failure counts as local and names no time to retry. An exception of
// another type is not caught here and fails the test on its own.
template <class Body>
void expectFailure(Body body, KessaFailure::Status status, const char* message) {
  try {
    body();
    ADD_FAILURE() << "no failure";
  } catch (const KessaFailure& failure) {
    EXPECT_EQ(failure.status(), status);
    EXPECT_STREQ(failure.what(), message);
    EXPECT_FALSE(failure.remote());
    EXPECT_FALSE(failure.retryAfter());
  }
}

TEST(JournalAccountBindingTest, RealmMustBe64LowercaseHexDigits) {
  // The third value is 64 characters long and wrong only in its capital letter, and the row of 'g'
  // has the right length but no hex digits.
  for (const std::string& realm :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "A",
        std::string(64, 'g'), std::string()}) {
    expectFailure([&] { JournalAccountBinding::make(kEndpoint, "t", realm); },
                  KessaFailure::kInvalidData, "The server returned an invalid account identity.");
    // A stored binding decodes whatever its realm; the first validation refuses it.
    JournalAccountBinding stored = JournalAccountBinding::fromJson(
        {{"endpoint", kEndpoint},
         {"credentialDigest", JournalAccountBinding::make(kEndpoint, "t", kRealm).credentialDigest},
         {"realm", realm}});
    // The endpoint and digest are the right ones, so the realm alone causes the refusal. The same
    // bad realm is invalid data when a binding is made and a conflict when a stored one is
    // validated.
    expectFailure([&] { stored.validate(kEndpoint, "t"); }, KessaFailure::kConflict, kMismatch);
  }
}

TEST(JournalAccountBindingTest, ValidatesTheExactConnection) {
  const auto binding = JournalAccountBinding::make(kEndpoint, "T1", kRealm);
  EXPECT_NO_THROW(binding.validate(kEndpoint, "T1"));
  expectFailure([&] { binding.validate(kEndpoint, "T2"); }, KessaFailure::kConflict, kMismatch);
  // Endpoints are compared as plain text. A second slash, or capitals in the host as below, count
  // as another connection even though host names ignore case.
  expectFailure([&] { binding.validate(kEndpoint + "/", "T1"); }, KessaFailure::kConflict,
                kMismatch);
  expectFailure([&] { binding.validate("https://KESSA.example/", "T1"); }, KessaFailure::kConflict,
                kMismatch);
}

TEST(JournalAccountBindingTest, SameAccountIgnoresTheToken) {
  const auto first = JournalAccountBinding::make(kEndpoint, "T1", kRealm);
  const auto second = JournalAccountBinding::make(kEndpoint, "T2", kRealm);
  EXPECT_TRUE(first.belongsToSameAccount(second));
  // Full equality still tells the two apart, because the digest of the token is part of the
  // binding.
  EXPECT_FALSE(first == second);
  EXPECT_FALSE(first.belongsToSameAccount(
      JournalAccountBinding::make(kEndpoint, "T1", std::string(64, 'b'))));
}

TEST(JournalAccountBindingTest, DigestOfTheEmptyTokenIsTheEmptyDigest) {
  EXPECT_EQ(JournalAccountBinding::make(kEndpoint, "", kRealm).credentialDigest,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(JournalAccountBindingTest, JsonFormHasExactlyTheThreeKeys) {
  const auto binding = JournalAccountBinding::make(kEndpoint, "T1", kRealm);
  const Json written = binding.toJson();
  // Counting the keys catches an additional one, which the round trip below could miss if decoding
  // ignored it.
  EXPECT_EQ(written.size(), 3u);
  EXPECT_EQ(JournalAccountBinding::fromJson(json::parse(json::write(written))), binding);
  Json missing = written;
  missing.erase("realm");
  EXPECT_THROW(JournalAccountBinding::fromJson(missing), DecodingError);
  Json wrongType = written;
  wrongType["endpoint"] = 5;
  EXPECT_THROW(JournalAccountBinding::fromJson(wrongType), DecodingError);
}

// The same form the offline store demands of an identity: 64 characters, lowercase hex digits and
// nothing else.
bool isIdentity(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(JournalIdentityTest, BoundIdentitySurvivesANewToken) {
  // A binding contributes its realm and not its token, so signing in again finds the same
  // journals. Without a binding the token itself is hashed, and a new one leads to a new identity.
  const auto first = JournalAccountBinding::make(kEndpoint, "T1", kRealm);
  const auto second = JournalAccountBinding::make(kEndpoint, "T2", kRealm);
  EXPECT_EQ(JournalIdentity::of(first, "drive"), JournalIdentity::of(second, "drive"));
  EXPECT_NE(JournalIdentity::of(kEndpoint, "T1", "drive"),
            JournalIdentity::of(kEndpoint, "T2", "drive"));
}

TEST(JournalIdentityTest, AccountWideIdentityDiffersFromDriveIdentities) {
  const auto binding = JournalAccountBinding::make(kEndpoint, "T1", kRealm);
  const std::string account = JournalIdentity::of(binding, "");
  EXPECT_TRUE(isIdentity(account));
  // The account's own identity must not coincide with that of a drive, or the two would share the
  // same stored data.
  EXPECT_NE(account, JournalIdentity::of(binding, "0123456789abcdef0123456789abcdef"));
  EXPECT_TRUE(isIdentity(JournalIdentity::of(kEndpoint, "T1", "")));
}

// Every stored journal, offline copy and catalog is named by these digests: they must never move.
TEST(JournalIdentityTest, IdentitiesAreStable) {
  const auto binding = JournalAccountBinding::make(kEndpoint, "T1", kRealm);
  // The parts are joined with a zero byte between them, so text cannot move from one part to the
  // next unnoticed: "ab" and "c" hash differently from "a" and "bc". The byte is built as a string
  // of length one because a "\0" literal would be appended as nothing.
  EXPECT_EQ(JournalIdentity::of(binding, "d"),
            Sha256::hex("varnex-kessa-journal-identity-v1" + std::string(1, '\0') + kEndpoint +
                        std::string(1, '\0') + kRealm + std::string(1, '\0') + "d"));
  // The check above hashes with the same helper as the test, so a change in that helper could move
  // both sides together. The fixed digest would not move with them.
  EXPECT_EQ(JournalIdentity::of(binding, "d"),
            "1bec6446d002e93256c91d0f9cd8da815896a63c92f76162268c1cc133886288");
  // The form without a binding has no leading label and carries the token where the other has the
  // realm.
  EXPECT_EQ(JournalIdentity::of(kEndpoint, "T1", "d"),
            Sha256::hex(kEndpoint + std::string(1, '\0') + "T1" + std::string(1, '\0') + "d"));
}

}  // namespace
}  // namespace kessa
