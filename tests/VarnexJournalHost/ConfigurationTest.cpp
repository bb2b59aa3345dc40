// The journal host's mount.json as it is refused: every content that is not a configuration is
// an input failure (400) that names what is wrong, and never quotes the file's values.
#include <gtest/gtest.h>

#include <filesystem>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexJournalHost/Configuration.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa::journalhost {
namespace {

// Stands as the token in the contents that have one as text, so a message that quotes the file can
// be recognised.
constexpr const char* kSecret = "secret-token-3f9a";

// Writes each content to the same file in turn and loads it. Only a KessaFailure is caught, so
// another exception type would end the test as a failure.
TEST(ConfigurationTest, ContentThatIsNoConfigurationIsA400NamingTheMember) {
  const struct {
    const char* name;
    std::string content;
    // The message without its closing advice, which is added in the comparison. Empty means that
    // only the member's name is looked for.
    std::string message;
  } cases[] = {
      {"an array", "[]", Configuration::kNotAnObject},
      {"null", "null", Configuration::kNotAnObject},
      {"garbage", std::string("{\"token\": \"") + kSecret, Configuration::kNotJson},
      {"no token", R"({"endpoint": "http://127.0.0.1:1", "drive": "d"})",
       R"(mount.json is invalid: missing key "token".)"},
      {"a token that is a number", R"({"endpoint": "e", "token": 7, "drive": "d"})",
       R"(mount.json is invalid: key "token": expected a string.)"},
      {"a relative cache folder",
       std::string(
           R"({"endpoint": "e", "drive": "d", "cacheSupportDirectory": "../x", "token": ")") +
           kSecret + "\"}",
       Configuration::kRelativeCache},
      {"a binding that is a text",
       std::string(R"({"endpoint": "e", "drive": "d", "journalBinding": "x", "token": ")") +
           kSecret + "\"}",
       ""},
  };
  testing::TemporaryDirectory folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode must be private: a readable file would be refused for its permissions before its
    // content was judged.
    testing::writeFile(folder.path() / Configuration::kFileName, c.content, 0600);
    try {
      Configuration::load(folder.path());
      // Reached only if load returned without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const KessaFailure& failure) {
      EXPECT_EQ(failure.status(), KessaFailure::kInvalidInput);
      const std::string message = failure.what();
      if (c.message.empty()) {
        EXPECT_NE(message.find("\"journalBinding\""), std::string::npos) << message;
      } else {
        EXPECT_EQ(message, c.message + Configuration::kWriteAgain);
      }
      // The cut-off JSON breaks inside the secret itself, where a parser's own error text could
      // easily quote it.
      EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace kessa::journalhost
