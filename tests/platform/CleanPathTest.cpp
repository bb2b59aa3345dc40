/*
 * Checks cleanPath on text alone: no case needs its path to exist on disk.
 */
#include <gtest/gtest.h>

#include "platform/CleanPath.h"

namespace kessa {
namespace {

// A ".." at the root stays there, so "/../a/../../b" gives "/b"; names such as "..." and "..b" are
// ordinary, and a backslash separates nothing.
TEST(CleanPathTest, CleansLexicallyBelowTheRoot) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"///", "/"},
      {"a", "/a"},
      {"/a/b", "/a/b"},
      {"a//b/./c/", "/a/b/c"},
      {"/a/b/..", "/a"},
      {"/../a/../../b", "/b"},
      {"..", "/"},
      {"./.", "/"},
      {"/a/.../b", "/a/.../b"},
      {"/a/..b/c.", "/a/..b/c."},
      {"a\\b:c", "/a\\b:c"},
  };
  for (const auto& [path, cleaned] : cases) EXPECT_EQ(cleanPath(path), cleaned) << path;
}

}  // namespace
}  // namespace kessa
