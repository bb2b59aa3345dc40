// The memo of decoded nodes: an entry answers only for the bytes it was kept from, and the memo
// stays within its bound.
#include <gtest/gtest.h>

#include <string>

#include "KessaCore/namespace/VerifiedNodes.h"

namespace kessa {
namespace {

VerifiedNodes::Decoded decodedAt(const std::string& path) {
  VerifiedNodes::Decoded decoded;
  decoded.node.entry.path = path;
  decoded.cost = 1024;
  return decoded;
}

TEST(VerifiedNodesTest, AnEntryAnswersOnlyForTheBytesItWasKeptFrom) {
  VerifiedNodes verified;
  const Bytes record = bytesOf("{\"entry\":1}");
  verified.keep("d1", record, decodedAt("/a"));
  const auto found = verified.find("d1", record);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->node.entry.path, "/a");
  EXPECT_EQ(found->cost, 1024);
  EXPECT_FALSE(verified.find("d1", bytesOf("{\"entry\":2}")));
  EXPECT_FALSE(verified.find("d2", record));
}

TEST(VerifiedNodesTest, KeepingOneMoreThanTheBoundDropsTheOthers) {
  // The shared default, and a bound of its own (a merge's memo of one folder).
  for (const std::size_t bound : {VerifiedNodes::kMostNodes, std::size_t{3}}) {
    SCOPED_TRACE(bound);
    VerifiedNodes verified(bound);
    const Bytes record = bytesOf("r");
    for (std::size_t index = 0; index < bound; ++index) {
      verified.keep(std::to_string(index), record, decodedAt("/" + std::to_string(index)));
    }
    EXPECT_TRUE(verified.find("0", record));
    // Keeping a digest already there again replaces it and drops nothing.
    verified.keep("0", record, decodedAt("/again"));
    EXPECT_EQ(verified.find("0", record)->node.entry.path, "/again");
    EXPECT_TRUE(verified.find("1", record));
    verified.keep("new", record, decodedAt("/new"));
    EXPECT_TRUE(verified.find("new", record));
    EXPECT_FALSE(verified.find("1", record));
  }
}

}  // namespace
}  // namespace kessa
