/*
 * Checks how a list of per-drive journal results and an optional check failure reduce to one
 * summary of three flags: saved, own and attention. The first test sets both inputs on a fresh
 * ModelSavedChanges for each case and reads the summary directly and through the three query
 * methods, which must agree. The second keeps one object and records what a subscriber is told as
 * the inputs change. The journals are plain values built by two helpers, so no database is opened.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/journal/JournalInspector.h"
#include "VarnexKessa/model/ModelSavedChanges.h"

namespace varnex {
namespace {

// A journal that was read: it carries counts and no issue. Blocked changes are counted within the
// pending ones in the cases here, as in 3 pending with 1 blocked.
kessa::SavedDriveChanges inspected(const std::string& drive, std::int64_t pending,
                                   std::int64_t blocked) {
  kessa::JournalInspection inspection;
  inspection.pending = pending;
  inspection.blocked = blocked;
  return {drive, "/tmp/" + drive + "/write-journal", inspection, std::nullopt};
}

// A journal that was not read: an issue and no counts, so the summary has to be drawn from the
// issue's text alone.
kessa::SavedDriveChanges unreadable(const std::string& drive, const std::string& issue) {
  return {drive, "/tmp/" + drive + "/write-journal", std::nullopt, issue};
}

using Summary = ModelSavedChanges::Summary;

// What the saved changes amount to for each list and check failure.
TEST(ModelSavedChangesTest, TheSummarySaysWhatTheDrivesJournalsHold) {
  // The issue text tells the two unreadable kinds apart: this one alone gives own = false, while
  // any other text, such as a disk error, is expected to count as the user's own changes.
  const std::string foreign = kessa::JournalInspector::kForeignJournal;
  struct Case {
    const char* what;
    std::vector<kessa::SavedDriveChanges> drives;
    std::optional<std::string> issue;
    Summary summary;
  };
  // The summary's flags stand in the order saved, own, attention. With a foreign journal beside
  // one waiting change of the user's, the first gives attention and the second gives own, so all
  // three are true.
  const Case cases[] = {
      {"nothing saved", {}, std::nullopt, {}},
      {"journals with nothing waiting",
       {inspected("a", 0, 0), inspected("b", 0, 0)},
       std::nullopt,
       {}},
      {"a change waits",
       {inspected("a", 0, 0), inspected("b", 2, 0)},
       std::nullopt,
       {true, true, false}},
      {"a waiting change is blocked", {inspected("a", 3, 1)}, std::nullopt, {true, true, true}},
      {"a journal could not be read",
       {inspected("a", 0, 0), unreadable("b", "disk I/O error")},
       std::nullopt,
       {true, true, true}},
      {"only another account's journal",
       {inspected("a", 0, 0), unreadable("b", foreign)},
       std::nullopt,
       {true, false, true}},
      {"another account's journal beside a waiting own change",
       {unreadable("a", foreign), inspected("b", 1, 0)},
       std::nullopt,
       {true, true, true}},
      {"the check failed",
       {},
       "Could not check changes saved on this computer.",
       {true, true, true}},
  };
  for (const Case& step : cases) {
    SCOPED_TRACE(step.what);
    ModelSavedChanges saved;
    saved.savedChanges.set(step.drives);
    saved.savedChangesIssue.set(step.issue);
    EXPECT_EQ(saved.summary.get(), step.summary);
    EXPECT_EQ(saved.hasSavedChanges(), step.summary.saved);
    EXPECT_EQ(saved.hasOwnSavedChanges(), step.summary.own);
    EXPECT_EQ(saved.savedChangesNeedAttention(), step.summary.attention);
  }
}

// The summary's followers hear of a change of what the changes amount to, and of nothing else.
TEST(ModelSavedChangesTest, TheSummarySpeaksOnlyOfChanges) {
  ModelSavedChanges saved;
  std::vector<Summary> heard;
  Subscription following =
      saved.summary.subscribe([&](const Summary& now) { heard.push_back(now); });
  saved.savedChanges.set({inspected("a", 0, 0)});  // nothing waits yet
  saved.savedChanges.set({inspected("a", 1, 0)});
  saved.savedChanges.set({inspected("a", 4, 0)});  // more of the same
  // The drive still has 4 waiting, so the failure changes only attention; clearing it brings back
  // the earlier summary, which is heard a second time.
  saved.savedChangesIssue.set("Could not check changes saved on this computer.");
  saved.savedChangesIssue.set(std::nullopt);
  saved.recoveringSavedChanges.set(true);  // no source of the summary
  saved.savedChanges.set({});
  // Seven sets give four notices. The starting value is not among them, so subscribing does not
  // report the current summary.
  const std::vector<Summary> expected = {
      {true, true, false}, {true, true, true}, {true, true, false}, {false, false, false}};
  EXPECT_EQ(heard, expected);
}

}  // namespace
}  // namespace varnex
