/*
 * Runs a table of error codes through statusFor and compares each result with the expected
 * NtStatus. The fallback passed in is kUnexpectedIoError, so rows expecting that status show
 * errors without a mapping of their own.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <future>

#include "native-smb/smb/commands/StatusFor.h"

namespace smb {
namespace {

TEST(StatusForTest, MapsErrorKindsAndFallsBackForTheRest) {
  struct Case {
    std::error_code error;
    NtStatus status;
  };
  // Builds errors in the generic category. The table also has ENOENT in the system category, which
  // must map alike, so comparing categories directly would not be enough.
  const auto posix = [](int number) { return std::error_code(number, std::generic_category()); };
  const Case cases[] = {
      {{}, NtStatus::kSuccess},
      {posix(ENOENT), NtStatus::kObjectNameNotFound},
      {posix(EEXIST), NtStatus::kObjectNameCollision},
      {posix(EACCES), NtStatus::kAccessDenied},
      {posix(EPERM), NtStatus::kAccessDenied},
      {posix(ENAMETOOLONG), NtStatus::kObjectNameInvalid},
      {posix(ENOSPC), NtStatus::kDiskFull},
      {posix(EDQUOT), NtStatus::kDiskFull},
      {posix(EFBIG), NtStatus::kDiskFull},
      {std::error_code(ENOENT, std::system_category()), NtStatus::kObjectNameNotFound},
      {posix(EIO), NtStatus::kUnexpectedIoError},
      {posix(EBUSY), NtStatus::kUnexpectedIoError},
      {posix(EINVAL), NtStatus::kUnexpectedIoError},
      // The same number in another category is not a POSIX error.
      {make_error_code(std::future_errc::broken_promise), NtStatus::kUnexpectedIoError},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(statusFor(test.error, NtStatus::kUnexpectedIoError), test.status)
        << test.error.message();
  }
}

}  // namespace
}  // namespace smb
