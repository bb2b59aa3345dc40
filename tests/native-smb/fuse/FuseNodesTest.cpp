/*
 * Exercises the table that numbers the files and folders of a tree: remember() counts a lookup and
 * returns a number for a name in a parent, and path() turns a number back into a full path. A
 * number can outlive its name, so path() may give nothing for it.
 */
#include <gtest/gtest.h>

#include "native-smb/fuse/FuseNodes.h"

namespace fusefront {
namespace {

TEST(FuseNodesTest, PathsFollowRenamesOfAFolderAndLoseTheirNameWhenRemovedOrReplaced) {
  FuseNodes nodes;
  const std::uint64_t docs = nodes.remember(FuseNodes::kRoot, "docs", true);
  const std::uint64_t report = nodes.remember(docs, "report.txt", false);
  const std::uint64_t other = nodes.remember(FuseNodes::kRoot, "other.txt", false);
  EXPECT_EQ(nodes.remember(docs, "report.txt", false), report);  // the same node, one more lookup
  EXPECT_EQ(nodes.path(FuseNodes::kRoot), "/");
  EXPECT_EQ(nodes.path(report), "/docs/report.txt");

  // Only the folder moves; the report's path follows because its parent is still the node docs.
  nodes.moved(FuseNodes::kRoot, "docs", FuseNodes::kRoot, "papers");
  EXPECT_EQ(nodes.path(report), "/papers/report.txt");

  // The source parent is given by number, so docs still works though the folder is now named
  // papers.
  nodes.moved(docs, "report.txt", FuseNodes::kRoot, "other.txt");
  EXPECT_EQ(nodes.path(report), "/other.txt");
  EXPECT_EQ(nodes.path(other), std::nullopt);  // replaced: still known, no longer named
  EXPECT_NE(nodes.remember(FuseNodes::kRoot, "docs", true), docs);  // a new name, a new node

  nodes.removed(FuseNodes::kRoot, "other.txt");
  EXPECT_EQ(nodes.path(report), std::nullopt);
  EXPECT_EQ(nodes.path(12345), std::nullopt);
}

TEST(FuseNodesTest, ANodeGoesWhenItsLastLookupIsForgottenAndNoChildIsKnown) {
  FuseNodes nodes;
  const std::uint64_t folder = nodes.remember(FuseNodes::kRoot, "f", true);
  const std::uint64_t child = nodes.remember(folder, "c", false);
  // The child now has two lookups: forgetting 1 leaves one, and forgetting 5 then must not wrap
  // the count.
  nodes.remember(folder, "c", false);

  nodes.forget(folder, 1);  // the child keeps its folder
  EXPECT_EQ(nodes.path(child), "/f/c");
  nodes.forget(child, 1);
  EXPECT_EQ(nodes.path(child), "/f/c");
  nodes.forget(child, 5);  // more than counted: gone, and the folder with it
  EXPECT_EQ(nodes.path(child), std::nullopt);
  EXPECT_EQ(nodes.path(folder), std::nullopt);
  EXPECT_TRUE(nodes.named().empty());
  // The root is not among named(), so this folder is the sole entry.
  nodes.remember(FuseNodes::kRoot, "g", true);
  ASSERT_EQ(nodes.named().size(), 1u);
  EXPECT_TRUE(nodes.named()[0].folder);
  nodes.forget(FuseNodes::kRoot, 1);
  EXPECT_EQ(nodes.path(FuseNodes::kRoot), "/");
}

}  // namespace
}  // namespace fusefront
