// The network policy: its cases and texts, its JSON form, and reading the policy file, where
// anything but a valid policy means balanced.
#include <gtest/gtest.h>

#include <unordered_set>

#include "KessaCore/network/NetworkPolicy.h"
#include "platform/PrivateFiles.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::TemporaryDirectory;

TEST(NetworkPolicyTest, CasesTextsAndRawValues) {
  auto cases = NetworkPolicy::allCases();
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0], NetworkPolicy::balanced);
  EXPECT_EQ(cases[1], NetworkPolicy::lowImpact);
  EXPECT_EQ(NetworkPolicy(NetworkPolicy::balanced).title(), "Balanced");
  EXPECT_EQ(NetworkPolicy(NetworkPolicy::balanced).detail(),
            "Uses your available connection speed");
  EXPECT_EQ(NetworkPolicy(NetworkPolicy::lowImpact).title(), "Low impact");
  // A middle dot (U+00B7) with one blank on each side.
  EXPECT_EQ(NetworkPolicy(NetworkPolicy::lowImpact).detail(),
            "Up to 1 MiB/s down \xC2\xB7 256 KiB/s up");
  EXPECT_EQ(NetworkPolicy::fromRawValue("lowImpact"), NetworkPolicy::lowImpact);
  EXPECT_EQ(NetworkPolicy::fromRawValue("balanced"), NetworkPolicy::balanced);
  // Raw values match by exact case, and an empty one is no policy.
  EXPECT_FALSE(NetworkPolicy::fromRawValue("LowImpact"));
  EXPECT_FALSE(NetworkPolicy::fromRawValue(""));
  // Needs a std::hash for the policy; both cases must survive as separate elements.
  std::unordered_set<NetworkPolicy> set(cases.begin(), cases.end());
  EXPECT_EQ(set.size(), 2u);
}

TEST(NetworkPolicyTest, JsonFormIsTheRawValueString) {
  EXPECT_EQ(json::write(NetworkPolicy(NetworkPolicy::lowImpact).toJson()), "\"lowImpact\"");
  EXPECT_EQ(NetworkPolicy::fromJson(json::parse("\"balanced\"")), NetworkPolicy::balanced);
  // Each text is valid JSON, so the error comes from fromJson and not from the parser. A policy
  // wrapped in an array or an object is refused too.
  for (const char* text :
       {"\"fast\"", "1", "null", "[\"lowImpact\"]", "{\"policy\":\"lowImpact\"}"}) {
    EXPECT_THROW(NetworkPolicy::fromJson(json::parse(text)), DecodingError) << text;
  }
}

TEST(NetworkPolicyTest, LoadGivesBalancedForAnythingButAPolicy) {
  TemporaryDirectory root;
  const auto file = root / "network-policy.json";
  struct Case {
    const char* content;  // nullptr: no file
    NetworkPolicy expected;
  } cases[] = {
      {"\"balanced\"", NetworkPolicy::balanced},
      {"\"lowImpact\"", NetworkPolicy::lowImpact},
      {"\"lowImpact\"\n", NetworkPolicy::lowImpact},
      {"\"turbo\"", NetworkPolicy::balanced},
      {"7", NetworkPolicy::balanced},
      {"", NetworkPolicy::balanced},
      {nullptr, NetworkPolicy::balanced},
  };
  for (const Case& c : cases) {
    // Clears the previous row's file, so that the row without content really runs with no file.
    // Removing a missing file is no error.
    std::filesystem::remove(file);
    if (c.content) testing::writeFile(file, c.content);
    EXPECT_EQ(NetworkPolicy::load(file), c.expected) << (c.content ? c.content : "no file");
  }
  // No path at all counts the same as a missing file.
  EXPECT_EQ(NetworkPolicy::load(std::nullopt), NetworkPolicy::balanced);
}

TEST(NetworkPolicyTest, LoadRefusesFilesThatAreNotPrivateFiles) {
  TemporaryDirectory root;
  PrivateFiles().writeJson(NetworkPolicy(NetworkPolicy::lowImpact), root / "real.json",
                           PrivateFiles::Durability::durable);
  // The control for the refusals below: this content loads as lowImpact, so a later balanced
  // result comes from the file's kind, owner or size.
  ASSERT_EQ(NetworkPolicy::load(root / "real.json"), NetworkPolicy::lowImpact);

  std::filesystem::create_symlink(root / "real.json", root / "link.json");
  // The link leads to the very file that was just accepted, so the link itself is what is refused.
  EXPECT_EQ(NetworkPolicy::load(root / "link.json"), NetworkPolicy::balanced);

  testing::writeFile(root / "foreign.json", "\"lowImpact\"");
  testing::giveToNobody(root / "foreign.json");
  EXPECT_EQ(NetworkPolicy::load(root / "foreign.json"), NetworkPolicy::balanced);

  // Trailing blanks leave the JSON valid, as the newline row above shows, so the 10,011 bytes
  // alone cause the refusal.
  testing::writeFile(root / "huge.json", "\"lowImpact\"" + std::string(10'000, ' '));
  EXPECT_EQ(NetworkPolicy::load(root / "huge.json"), NetworkPolicy::balanced);
}

}  // namespace
}  // namespace kessa
