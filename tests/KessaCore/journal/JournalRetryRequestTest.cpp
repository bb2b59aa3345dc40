// The host's reader of "retry.json": what it refuses before decoding (a link, an empty or an
// oversized file, a foreign mode, a FIFO) and what it decodes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "KessaCore/journal/JournalRetryRequest.h"
#include "tests/support/Failures.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::TemporaryDirectory;
using Request = JournalRetryRequest;

// Must stay shorter than kMaximumBytes, since the size test pads it up to that bound.
const std::string kValid =
    R"({"identity":"id","drive":"d","mutation":"6F9619FF-8B86-D011-B42D-00C04FC964FF","attempt":2})";

void place(const std::filesystem::path& file, const std::string& text, mode_t mode = 0600) {
  // The stream is a temporary, closed at the end of this statement, so the text is in the file
  // before the mode changes. Setting the mode explicitly keeps the umask from altering it, and a
  // file placed earlier under the same name is overwritten.
  std::ofstream(file, std::ios::binary) << text;
  ::chmod(file.c_str(), mode);
}

// An absent file is the normal case and gives nullopt; the failures below are for something that
// is there but unacceptable.
TEST(JournalRetryRequestTest, NoFileIsNoRequest) {
  TemporaryDirectory folder;
  EXPECT_EQ(Request::read(folder.path()), std::nullopt);
}

TEST(JournalRetryRequestTest, TheReaderChecksTheFileBeforeItDecodes) {
  // Trailing spaces leave the JSON valid, so size alone decides: kMaximumBytes is still read, one
  // byte more is refused.
  const std::string padded = kValid + std::string(Request::kMaximumBytes - kValid.size(), ' ');
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    const char* message;  // none: read
  };
  const std::vector<Case> cases = {
      {"exactly the bound", padded, 0600, nullptr},
      {"one byte over", padded + " ", 0600, Request::kInvalid},
      {"empty", "", 0600, Request::kInvalid},
      {"readable by others", kValid, 0644, Request::kInvalid},
  };
  for (const auto& [name, text, mode, message] : cases) {
    TemporaryDirectory folder;
    place(folder / Request::kFileName, text, mode);
    SCOPED_TRACE(name);
    if (message) {
      EXPECT_KESSA_FAILURE(Request::read(folder.path()), KessaFailure::kInvalidData, message);
    } else {
      EXPECT_EQ(Request::read(folder.path())->attempt, 2);
    }
  }
}

TEST(JournalRetryRequestTest, ALinkIsNeverFollowedAndAFifoNeverWaitedOn) {
  TemporaryDirectory folder;
  place(folder / "elsewhere.json", kValid);
  // The target is a valid request with mode 0600, so the link itself is the reason for the
  // refusal.
  std::filesystem::create_symlink(folder / "elsewhere.json", folder / Request::kFileName);
  EXPECT_KESSA_FAILURE(Request::read(folder.path()), KessaFailure::kInvalidData,
                       Request::kUnreadable);
  // mkfifo fails when the name is taken, so the link has to go first.
  std::filesystem::remove(folder / Request::kFileName);
  // Nobody ever opens the writing end, so a reader that opened the FIFO in blocking mode would
  // hang here instead of failing.
  ASSERT_EQ(::mkfifo((folder / Request::kFileName).c_str(), 0600), 0);
  EXPECT_KESSA_FAILURE(Request::read(folder.path()), KessaFailure::kInvalidData, Request::kInvalid);
}

TEST(JournalRetryRequestTest, ExtraKeysAreIgnoredAndEveryKeyIsRequired) {
  TemporaryDirectory folder;
  // Key order is free, and the lower-case id comes back in upper case below.
  place(folder / Request::kFileName,
        R"({"extra":true,"attempt":3,"mutation":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
        R"("drive":"d","identity":"id"})");
  const auto request = Request::read(folder.path());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->mutation.text(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_EQ(request->attempt, 3);

  place(folder / Request::kFileName,
        R"({"identity":"id","drive":"d","mutation":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})");
  // This file lacks `attempt`. The type of the exception is left open, unlike the failures found
  // before decoding.
  EXPECT_ANY_THROW(Request::read(folder.path()));
}

}  // namespace
}  // namespace kessa
