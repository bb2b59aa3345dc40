// Aborting a FUSE connection through a posed connections folder: the folder named by the
// kernel's device number gets "1" in its abort file, and a connection that is not there fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FuseConnection.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

TEST(FuseConnectionTest, TheConnectionNamedByTheDeviceNumberIsAborted) {
  EXPECT_EQ(FuseConnection::deviceNumber(0, 57), 57u);
  EXPECT_EQ(FuseConnection::deviceNumber(8, 1), (std::uint64_t{8} << 20) | 1);

  testing::TemporaryDirectory connections;
  fs::create_directories(connections / "57");
  testing::writeFile(connections / "57" / "abort", "");
  EXPECT_TRUE(FuseConnection::abort(connections.path(), 0, 57));
  EXPECT_EQ(testing::readFile(connections / "57" / "abort"), "1");
  EXPECT_FALSE(FuseConnection::abort(connections.path(), 0, 58));
  EXPECT_FALSE(fs::exists(connections / "58"));
}

}  // namespace
}  // namespace kessa
