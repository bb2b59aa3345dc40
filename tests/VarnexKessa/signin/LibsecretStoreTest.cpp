// The real secret store against a real Secret Service: a gnome-keyring daemon on a private bus,
// read and written by `secret-tool` as well. libsecret keeps one connection to the session bus
// per process, so each case runs in a forked child that uses only its own test's bus; the parent
// never touches D-Bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/signin/Credentials.h"
#include "VarnexKessa/signin/LibsecretStore.h"
#include "platform/Json.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

using kessa::testing::PrivateKeyring;

const std::string kEndpoint = "https://drive.example.com";
const std::string kService(Credentials::kService);

class LibsecretStoreTest : public ::testing::Test {
 protected:
  // Runs `body` in a child that talks to `keyring`; its expectations count as this test's.
  void inChild(const PrivateKeyring& keyring, const std::function<void()>& body) {
    kessa::testing::ChildProcess child([&] {
      keyring.useInThisProcess();
      body();
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(child.wait(), 0) << "the child's expectations failed (see above)";
  }

  kessa::testing::TemporaryDirectory home_;
};

TEST_F(LibsecretStoreTest, SavesLoadsAndUpdatesThroughTheKeyring) {
  PrivateKeyring keyring(home_.path(), PrivateKeyring::Kind::unlocked);
  auto binding = JournalAccountBinding::make(kEndpoint, "tok", std::string(64, 'a'));
  inChild(keyring, [&] {
    LibsecretStore store;
    Credentials credentials(store);
    EXPECT_EQ(credentials.load(kEndpoint), std::nullopt);
    credentials.save("tok", kEndpoint, binding);
    EXPECT_EQ(credentials.load(kEndpoint), (Credentials::Connection{"tok", binding}));
    credentials.save("tok2", kEndpoint, std::nullopt);
    EXPECT_EQ(credentials.load(kEndpoint), (Credentials::Connection{"tok2", std::nullopt}));
    // Another spelling of the address is another item.
    EXPECT_EQ(credentials.load(kEndpoint + "/"), std::nullopt);
    // Bytes that are no text go in and out unchanged.
    store.store("other", "a", "label", std::string("\0\xff\n", 3));
    EXPECT_EQ(store.find("other", "a"), std::string("\0\xff\n", 3));
  });
  // Another program sees one item holding exactly the record.
  auto [status, secret] =
      keyring.run({"secret-tool", "lookup", "service", kService, "account", kEndpoint});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(secret, R"({"token":"tok2"})");

  inChild(keyring, [&] {
    LibsecretStore store;
    Credentials(store).remove(kEndpoint);
    Credentials(store).remove(kEndpoint);  // none there is success
    EXPECT_EQ(store.find(kService, kEndpoint), std::nullopt);
  });
}

TEST_F(LibsecretStoreTest, ItemsWrittenBySecretToolAreRead) {
  PrivateKeyring keyring(home_.path(), PrivateKeyring::Kind::unlocked);
  const std::string noToken = "https://no-token.example.com";
  ASSERT_EQ(
      keyring
          .run({"secret-tool", "store", "--label=old", "service", kService, "account", kEndpoint},
               " tok\n")
          .first,
      0);
  ASSERT_EQ(
      keyring
          .run({"secret-tool", "store", "--label=old", "service", kService, "account", noToken},
               R"({"journalBinding":null})")
          .first,
      0);
  inChild(keyring, [&] {
    LibsecretStore store;
    Credentials credentials(store);
    // The bare token of an older item comes back whole: no trimming.
    EXPECT_EQ(credentials.load(kEndpoint), (Credentials::Connection{" tok\n", std::nullopt}));
    EXPECT_THROW(credentials.load(noToken), kessa::DecodingError);
  });
}

TEST_F(LibsecretStoreTest, WithoutASecretServiceSavingFailsAndNothingIsWritten) {
  PrivateKeyring keyring(home_.path(), PrivateKeyring::Kind::noSecretService);
  const auto before = std::distance(std::filesystem::recursive_directory_iterator(home_.path()),
                                    std::filesystem::recursive_directory_iterator());
  inChild(keyring, [&] {
    LibsecretStore store;
    Credentials credentials(store);
    try {
      credentials.save("tok", kEndpoint, std::nullopt);
      ADD_FAILURE() << "saved without a keyring";
    } catch (const kessa::KessaFailure& failure) {
      EXPECT_TRUE(failure.is(kessa::KessaFailure::kUnavailable));
      // The Secret Service's own words reach the user.
      EXPECT_NE(failure.message().find("org.freedesktop.secrets"), std::string::npos)
          << failure.message();
    }
    EXPECT_THROW(credentials.load(kEndpoint), kessa::KessaFailure);
  });
  // No fallback file anywhere under the home: only the empty XDG folders made for the test.
  const auto after = std::distance(std::filesystem::recursive_directory_iterator(home_.path()),
                                   std::filesystem::recursive_directory_iterator());
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace varnex
