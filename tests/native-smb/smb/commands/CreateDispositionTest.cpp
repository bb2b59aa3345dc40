/*
 * Runs CreateDisposition::decide() over a table of dispositions, each for a missing and an
 * existing name, and compares the step it picks with the action or the status that goes with that
 * step.
 */
#include <gtest/gtest.h>

#include "native-smb/smb/commands/CreateDisposition.h"

namespace smb {
namespace {

using Step = CreateDisposition::Step;

TEST(CreateDispositionTest, DecidesEveryDispositionForMissingAndExistingNames) {
  struct Case {
    std::uint32_t disposition;
    bool exists;
    Step step;
    std::uint32_t action;
    NtStatus status;
  };
  // Disposition 4 shows the pattern: a missing name is refused with kObjectNameNotFound, an
  // existing one is emptied with action 3. For 6 only the missing name is refused.
  const Case cases[] = {
      {0, false, Step::create, 2, NtStatus::kSuccess},
      {0, true, Step::empty, 0, NtStatus::kSuccess},
      {1, false, Step::refuse, 0, NtStatus::kObjectNameNotFound},
      {1, true, Step::open, 1, NtStatus::kSuccess},
      {2, false, Step::create, 2, NtStatus::kSuccess},
      {2, true, Step::refuse, 0, NtStatus::kObjectNameCollision},
      {3, false, Step::create, 2, NtStatus::kSuccess},
      {3, true, Step::open, 1, NtStatus::kSuccess},
      {4, false, Step::refuse, 0, NtStatus::kObjectNameNotFound},
      {4, true, Step::empty, 3, NtStatus::kSuccess},
      {5, false, Step::create, 2, NtStatus::kSuccess},
      {5, true, Step::empty, 3, NtStatus::kSuccess},
      {6, false, Step::refuse, 0, NtStatus::kInvalidParameter},
      {6, true, Step::open, 1, NtStatus::kSuccess},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::Message()
                 << test.disposition << (test.exists ? " exists" : " missing"));
    const auto decision = CreateDisposition::decide(test.disposition, test.exists);
    EXPECT_EQ(decision.step, test.step);
    // A refusal is judged by its status and any other step by its action; the remaining column of
    // the row is a filler and is not compared.
    if (test.step == Step::refuse) {
      EXPECT_EQ(decision.status, test.status);
    } else {
      EXPECT_EQ(decision.action, test.action);
    }
  }
}

}  // namespace
}  // namespace smb
