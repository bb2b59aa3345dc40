// Extended attributes of an open file on the real file system: set, read back, list, remove.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ExtendedAttributes.h"
#include "platform/UniqueFd.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

TEST(ExtendedAttributesTest, ValuesComeBackAndOnlyTheirOwnNamespaceIsListed) {
  testing::TemporaryDirectory folder;
  testing::writeFile(folder / "file", "");
  const UniqueFd fd(::open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  EXPECT_FALSE(ExtendedAttributes::get(fd.get(), "tag").has_value());
  EXPECT_FALSE(ExtendedAttributes::remove(fd.get(), "tag"));

  ExtendedAttributes::set(fd.get(), "tag", bytesOf("blue"));
  ExtendedAttributes::set(fd.get(), "empty", {});
  EXPECT_EQ(ExtendedAttributes::get(fd.get(), "tag"), bytesOf("blue"));
  EXPECT_EQ(ExtendedAttributes::get(fd.get(), "empty"), Bytes{});
  // Root may keep "trusted." attributes; they are no attributes of this namespace.
  ::fsetxattr(fd.get(), "trusted.other", "x", 1, 0);
  std::vector<std::string> names = ExtendedAttributes::names(fd.get());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"empty", "tag"}));

  EXPECT_TRUE(ExtendedAttributes::remove(fd.get(), "tag"));
  EXPECT_FALSE(ExtendedAttributes::get(fd.get(), "tag").has_value());
  EXPECT_EQ(ExtendedAttributes::names(fd.get()), (std::vector<std::string>{"empty"}));
}

}  // namespace
}  // namespace kessa
