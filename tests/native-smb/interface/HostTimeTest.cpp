// The journal host's times ("modified", seconds as a double) as file times: exact within their
// span, clamped to what a FILETIME names beyond it, defined for every double, and every file
// time back to seconds without overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native-smb/interface/HostTime.h"

namespace served {
namespace {

using Point = FileTimePoint;

TEST(HostTimeTest, EveryDoubleGivesAFileTime) {
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    Point expected;
  } cases[] = {
      {0, Point{}},
      {1700000000.25, Point(std::chrono::milliseconds(1700000000250))},
      {-1.5, Point(std::chrono::milliseconds(-1500))},
      {1e10, Point(std::chrono::seconds(10000000000))},  // 2286: past a nanosecond clock's end
      {-11644473600.0, HostTime::kEarliestFiletime},     // 1601-01-01
      {-11644473600.5, HostTime::kEarliestFiletime},
      {-1e12, HostTime::kEarliestFiletime},
      {1e19, HostTime::kLatestFiletime},
      {-1e19, HostTime::kEarliestFiletime},
      {infinity, HostTime::kLatestFiletime},
      {-infinity, HostTime::kEarliestFiletime},
      {std::nan(""), Point{}},
      {std::numeric_limits<double>::max(), HostTime::kLatestFiletime},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostTime::fromSeconds(c.seconds), c.expected) << c.seconds;
  }
}

TEST(HostTimeTest, TheLastRepresentableSecondsStayInOrder) {
  // Just inside and just outside the clamping edge: never past the end, never backwards.
  Point previous = Point::min();
  for (const double seconds :
       {9.1e11, 910692730084.5, 910692730085.0, 910692730085.9, 910692730086.9}) {
    const Point point = HostTime::fromSeconds(seconds);
    EXPECT_GE(point, previous) << seconds;
    previous = point;
  }
}

TEST(HostTimeTest, SecondsGoBackToTheHostUnchanged) {
  for (const double seconds : {0.0, 1700000000.25, -86400.5, 4102444800.0, 1e10, 2.5e11}) {
    EXPECT_DOUBLE_EQ(HostTime::toSeconds(HostTime::fromSeconds(seconds)), seconds);
  }
}

// The earliest file times overflowed on their way back to seconds (a far-past utimensat, a
// service record with such a "modified"), since whole seconds were turned back into ticks.
TEST(HostTimeTest, EveryFileTimeGoesBackToSecondsWithoutOverflow) {
  const struct {
    Point time;
    std::int64_t seconds;
    std::int64_t ticks;
  } cases[] = {
      {Point::min(), -922337203686, 5224192},
      {Point::max(), 922337203685, 4775807},
      {HostTime::kEarliestFiletime, -11644473600, 0},
      {HostTime::kLatestKept, 253402300799, 0},
      {Point(FileTicks(-1)), -1, 9999999},
      {Point{}, 0, 0},
  };
  for (const auto& c : cases) {
    const HostTime::Split split = HostTime::split(c.time);
    EXPECT_EQ(split.seconds, c.seconds) << c.time.time_since_epoch().count();
    EXPECT_EQ(split.ticks, c.ticks) << c.time.time_since_epoch().count();
    EXPECT_DOUBLE_EQ(HostTime::toSeconds(c.time), static_cast<double>(c.seconds) + c.ticks / 1e7);
  }
}

}  // namespace
}  // namespace served
