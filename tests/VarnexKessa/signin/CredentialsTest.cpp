/*
 * Checks how saved connections are written to and read from a secret store, using one held in
 * memory. Credentials turns a token and an optional journal binding into one item per endpoint,
 * and the tests look at that item both through load() and directly in the store. Some put raw data
 * into the store first, to cover older and damaged items. The last makes the store fail and
 * recover, to show that a failed save leaves the earlier item in place.
 */
#include <gtest/gtest.h>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/signin/Credentials.h"
#include "VarnexKessa/signin/MemorySecretStore.h"

namespace varnex {
namespace {

const std::string kEndpoint = "https://drive.example.com";
const std::string kRealm(64, 'a');

TEST(CredentialsTest, ASavedConnectionComesBackWithItsBinding) {
  MemorySecretStore store;
  Credentials credentials(store);
  auto binding = JournalAccountBinding::make(kEndpoint, "tok", kRealm);
  credentials.save("tok", kEndpoint, binding);
  EXPECT_EQ(credentials.load(kEndpoint), (Credentials::Connection{"tok", binding}));

  // Saving again replaces the whole item: the earlier binding is gone, its key is left out of the
  // JSON rather than written as null, and the store still holds one item.
  credentials.save("tok2", kEndpoint, std::nullopt);
  EXPECT_EQ(*store.find(Credentials::kService, kEndpoint), R"({"token":"tok2"})");
  EXPECT_EQ(credentials.load(kEndpoint), (Credentials::Connection{"tok2", std::nullopt}));
  EXPECT_EQ(store.size(), 1u);
}

// The endpoint's exact text is the key, so a trailing slash or a written-out default port makes a
// separate item, and removing one spelling leaves the others.
TEST(CredentialsTest, TwoSpellingsOfAnAddressAreTwoItems) {
  MemorySecretStore store;
  Credentials credentials(store);
  credentials.save("a", kEndpoint, std::nullopt);
  credentials.save("b", kEndpoint + "/", std::nullopt);
  credentials.save("c", "https://drive.example.com:443", std::nullopt);
  EXPECT_EQ(credentials.load(kEndpoint)->token, "a");
  EXPECT_EQ(credentials.load(kEndpoint + "/")->token, "b");
  EXPECT_EQ(store.size(), 3u);
  credentials.remove(kEndpoint + "/");
  credentials.remove(kEndpoint + "/");  // an absent item is success
  EXPECT_FALSE(credentials.load(kEndpoint + "/"));
  EXPECT_TRUE(credentials.load(kEndpoint));
}

TEST(CredentialsTest, StoredDataIsReadByItsFirstByte) {
  struct Case {
    std::string data;
    std::optional<std::string> token;  // none: no connection
    bool throws;
  };
  // Data that starts with an opening brace must decode as a record with a token, and any binding
  // in it must be complete; other UTF-8 text is the token itself, whitespace included.
  const Case cases[] = {
      {" tok\n", " tok\n", false},                         // an older bare token, unchanged
      {"", "", false},                                     // empty data is an empty token
      {std::string("\xff\xfe", 2), std::nullopt, false},   // not UTF-8: nothing saved
      {R"({"token":"t","extra":1})", "t", false},          // unknown keys are ignored
      {R"({"journalBinding":null})", std::nullopt, true},  // no token
      {"{not json", std::nullopt, true},
      {R"({"token":"t","journalBinding":{"endpoint":"x"}})", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    MemorySecretStore store;
    // Written past save(), which could not produce most of these forms.
    store.store(Credentials::kService, kEndpoint, "label", c.data);
    Credentials credentials(store);
    if (c.throws) {
      EXPECT_THROW(credentials.load(kEndpoint), kessa::DecodingError);
      continue;
    }
    auto connection = credentials.load(kEndpoint);
    ASSERT_EQ(connection.has_value(), c.token.has_value());
    if (connection) {
      EXPECT_EQ(connection->token, *c.token);
      EXPECT_FALSE(connection->journalBinding);
    }
  }
}

TEST(CredentialsTest, AStoreThatFailsFailsEveryCallAndKeepsWhatItHeld) {
  MemorySecretStore store;
  Credentials credentials(store);
  credentials.save("tok", kEndpoint, std::nullopt);
  store.failWith("The keyring is locked.");
  try {
    credentials.save("new", kEndpoint, std::nullopt);
    FAIL() << "save succeeded";
  } catch (const kessa::KessaFailure& failure) {
    EXPECT_EQ(failure.status(), kessa::KessaFailure::kUnavailable);
    EXPECT_EQ(failure.message(), "The keyring is locked.");
  }
  EXPECT_THROW(credentials.load(kEndpoint), kessa::KessaFailure);
  // Clears the failure, so the load below reads what the store kept: "tok", not the "new" of the
  // failed save.
  store.failWith(std::nullopt);
  EXPECT_EQ(credentials.load(kEndpoint)->token, "tok");
}

}  // namespace
}  // namespace varnex
