// The status badge's ten rules in their order, each with its dot colour.
#include <gtest/gtest.h>

#include "VarnexKessa/launcher/ConnectionBadge.h"

namespace varnex {
namespace {

using State = kessa::ImportJob::State;

// Several cases satisfy more than one rule, which is what pins the order. Saved changes that need
// attention win over being offline, saved changes win over a missing connection, "Offline" wins
// over an upload, and "Paused" wins over busy. Moving a rule in the badge should therefore fail
// the case where it competes with another.
TEST(ConnectionBadgeTest, TheFirstRuleThatHoldsGivesTheTextAndTheDot) {
  struct Case {
    // Shown in the trace when a check fails, as titles such as "Offline" belong to more than one
    // case.
    const char* why;
    ConnectionBadge badge;
    const char* title;
    // Checked apart from the title because the same title can have two dots: "Saved on this
    // computer" is ink while connected and muted when not.
    BadgeDot dot;
  };
  // Each case spells out every input, so a new one should do the same to show which rules compete.
  // Finished and cancelled imports count for nothing: with only those in the list the badge goes
  // on to "Working" when busy, and with a complete one alone and nothing busy it ends at
  // "Connected".
  const Case cases[] = {
      {"saved changes need attention, even offline",
       {.jobs = {},
        .connectionAvailable = false,
        .connected = false,
        .busy = false,
        .saved = true,
        .savedAttention = true},
       "Needs attention",
       BadgeDot::danger},
      {"a failed import comes before everything else",
       {.jobs = {State::uploading, State::failed},
        .connectionAvailable = true,
        .connected = true,
        .busy = true,
        .saved = true,
        .savedAttention = false},
       "Needs attention",
       BadgeDot::danger},
      {"saved changes, not connected",
       {.jobs = {},
        .connectionAvailable = true,
        .connected = false,
        .busy = false,
        .saved = true,
        .savedAttention = false},
       "Saved on this computer",
       BadgeDot::muted},
      {"saved changes while online",
       {.jobs = {},
        .connectionAvailable = true,
        .connected = true,
        .busy = false,
        .saved = true,
        .savedAttention = false},
       "Saved on this computer",
       BadgeDot::ink},
      {"no client",
       {.jobs = {State::uploading},
        .connectionAvailable = true,
        .connected = false,
        .busy = false,
        .saved = false,
        .savedAttention = false},
       "Offline",
       BadgeDot::muted},
      {"the queue has no connection",
       {.jobs = {},
        .connectionAvailable = false,
        .connected = true,
        .busy = false,
        .saved = false,
        .savedAttention = false},
       "Offline",
       BadgeDot::muted},
      {"uploading beats waiting",
       {.jobs = {State::waiting, State::uploading},
        .connectionAvailable = true,
        .connected = true,
        .busy = false,
        .saved = false,
        .savedAttention = false},
       "Importing",
       BadgeDot::ink},
      {"only waiting",
       {.jobs = {State::waiting, State::paused},
        .connectionAvailable = true,
        .connected = true,
        .busy = false,
        .saved = false,
        .savedAttention = false},
       "Waiting to retry",
       BadgeDot::ink},
      {"only paused",
       {.jobs = {State::paused, State::complete},
        .connectionAvailable = true,
        .connected = true,
        .busy = true,
        .saved = false,
        .savedAttention = false},
       "Paused",
       BadgeDot::ink},
      {"finished imports only, busy",
       {.jobs = {State::complete, State::cancelled},
        .connectionAvailable = true,
        .connected = true,
        .busy = true,
        .saved = false,
        .savedAttention = false},
       "Working",
       BadgeDot::ink},
      {"nothing to say",
       {.jobs = {State::complete},
        .connectionAvailable = true,
        .connected = true,
        .busy = false,
        .saved = false,
        .savedAttention = false},
       "Connected",
       BadgeDot::ink},
  };
  for (const Case& c : cases) {
    // The trace lasts for one pass of the loop, and the checks below do not stop the test, so one
    // run reports every failing case by its reason.
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.badge.title(), c.title);
    EXPECT_EQ(c.badge.dot(), c.dot);
  }
}

}  // namespace
}  // namespace varnex
