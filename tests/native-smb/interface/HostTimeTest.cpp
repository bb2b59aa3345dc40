// The journal host's times ("modified", seconds as a double) as file times: exact within their
// span, clamped beyond it, and defined for every double.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native-smb/interface/HostTime.h"

namespace smb {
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
      {1e19, Point::max()},
      {-1e19, Point::min()},
      {infinity, Point::max()},
      {-infinity, Point::min()},
      {std::nan(""), Point{}},
      {std::numeric_limits<double>::max(), Point::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostTime::fromSeconds(c.seconds), c.expected) << c.seconds;
  }
}

TEST(HostTimeTest, TheLastRepresentableSecondsStayInOrder) {
  // Just inside and just outside the clamping edge: never past the end, never backwards.
  Point previous = Point::min();
  for (const double seconds :
       {9.2e11, 922337203684.5, 922337203685.0, 922337203685.9, 922337203686.9}) {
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

}  // namespace
}  // namespace smb
