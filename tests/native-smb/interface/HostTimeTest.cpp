// The journal host's times ("modified", seconds as a double) as points in time: exact within the
// clock's span, clamped beyond it, and defined for every double.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native-smb/interface/HostTime.h"

namespace smb {
namespace {

using Clock = std::chrono::system_clock;

TEST(HostTimeTest, EveryDoubleGivesAPointTheClockHolds) {
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    Clock::time_point expected;
  } cases[] = {
      {0, Clock::time_point{}},
      {1700000000.25, Clock::time_point(std::chrono::milliseconds(1700000000250))},
      {-1.5, Clock::time_point(std::chrono::milliseconds(-1500))},
      {1e10, Clock::time_point::max()},  // about 2286: past the clock's end in 2262
      {1e19, Clock::time_point::max()},
      {-1e19, Clock::time_point::min()},
      {infinity, Clock::time_point::max()},
      {-infinity, Clock::time_point::min()},
      {std::nan(""), Clock::time_point{}},
      {std::numeric_limits<double>::max(), Clock::time_point::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostTime::fromSeconds(c.seconds), c.expected) << c.seconds;
  }
}

TEST(HostTimeTest, TheLastRepresentableSecondsStayInOrder) {
  // Just inside and just outside the clamping edge: never past the clock's end, never backwards.
  Clock::time_point previous = Clock::time_point::min();
  for (const double seconds : {9.2e9, 9223372034.5, 9223372035.0, 9223372035.9, 9223372036.9}) {
    const Clock::time_point point = HostTime::fromSeconds(seconds);
    EXPECT_GE(point, previous) << seconds;
    previous = point;
  }
}

TEST(HostTimeTest, SecondsGoBackToTheHostUnchanged) {
  for (const double seconds : {0.0, 1700000000.25, -86400.5, 4102444800.0}) {
    EXPECT_DOUBLE_EQ(HostTime::toSeconds(HostTime::fromSeconds(seconds)), seconds);
  }
}

}  // namespace
}  // namespace smb
