// The service double's file tree keeps every version of a file readable, however the version
// came about.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/service/DriveTree.h"

namespace kessa::testing {
namespace {

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(DriveTreeTest, EachVersionReadsBackAsItWasAfterWritesCutsMovesAndARestore) {
  DriveTree tree("drive-1");
  Json entry = tree.write("/a", 0, bytes("hello"), "", std::nullopt);
  const std::string inode = entry["inode"];
  std::vector<std::pair<std::string, std::string>> seen{{entry["head"], "hello"}};
  const auto head = [&] { return tree.statInode(inode, false)["head"].get<std::string>(); };
  const auto record = [&](const std::string& content) { seen.emplace_back(head(), content); };

  tree.write("/a", 2, bytes("LP"), head(), std::nullopt);  // within the content
  record("heLPo");
  tree.write("/a", 7, bytes("!"), head(), std::nullopt);  // past its end: a gap of zeros
  record(std::string("heLPo\0\0!", 8));
  tree.truncate("/a", head(), 3, std::nullopt);
  record("heL");
  tree.rename("/a", head(), "/b", std::nullopt);
  record("heL");
  tree.truncate("/b", head(), 5, std::nullopt);  // extended with zeros
  record(std::string("heL\0\0", 5));
  tree.restore("/b", head(), seen[1].first);
  record("heLPo");
  tree.write("/b", 0, bytes("J"), head(), std::nullopt);  // on top of a restored version
  record("JeLPo");

  for (const auto& [version, content] : seen) {
    SCOPED_TRACE(version);
    EXPECT_EQ(tree.read(inode, 0, INT64_MAX, version), bytes(content));
    EXPECT_EQ(tree.read(inode, 1, 2, version), bytes(content.substr(1, 2)));
  }
  const Json listed = tree.versions(inode, head(), std::nullopt, 100)["versions"];
  ASSERT_EQ(listed.size(), seen.size());
  for (std::size_t newest = 0; newest < seen.size(); ++newest) {
    const auto& [version, content] = seen[seen.size() - 1 - newest];
    EXPECT_EQ(listed[newest]["id"], version);
    EXPECT_EQ(listed[newest]["size"], static_cast<std::int64_t>(content.size()));
  }
}

}  // namespace
}  // namespace kessa::testing
