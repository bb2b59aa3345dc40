// The QIODevice over a range source: random access at the file's size, the bytes of any place,
// and -1 for every read once the source has stopped.
#include <gtest/gtest.h>

#include "VarnexKessa/previews/RangeDevice.h"
#include "VarnexKessa/previews/RangeThumbnailSource.h"
#include "tests/support/BytePattern.h"

namespace varnex {
namespace {

using kessa::testing::pattern;

QByteArray patternText(std::int64_t offset, std::int64_t length) {
  const kessa::Bytes bytes = pattern(offset, length);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(length));
}

TEST(RangeDeviceTest, ReadsAnyPlaceOfTheFileUntilTheSourceStops) {
  const std::int64_t size = 3 * RangeThumbnailSource::kBlockSize + 5;
  RangeThumbnailSource source(size, 2'097'152, kessa::Clock::system().monotonicSeconds() + 600,
                              [](std::int64_t offset, std::int64_t length, std::stop_token) {
                                return pattern(offset, length);
                              });
  RangeDevice device(source);
  EXPECT_FALSE(device.isSequential());
  EXPECT_EQ(device.size(), size);
  ASSERT_TRUE(device.seek(size - 10));
  EXPECT_EQ(device.read(100), patternText(size - 10, 10));
  EXPECT_TRUE(device.atEnd());
  ASSERT_TRUE(device.seek(1000));
  EXPECT_EQ(device.read(300'000), patternText(1000, 300'000));
  EXPECT_FALSE(device.failed());

  source.cancel();
  char byte = 0;
  ASSERT_TRUE(device.seek(0));
  EXPECT_EQ(device.read(&byte, 1), -1);
  EXPECT_TRUE(device.failed());
  EXPECT_EQ(device.read(&byte, 1), -1);
}

}  // namespace
}  // namespace varnex
