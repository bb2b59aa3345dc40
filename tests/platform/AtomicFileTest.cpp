/*
 * Checks that AtomicFile::replace puts whole new content under a name with the wanted mode, and
 * that a failed replacement throws and leaves nothing behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::TemporaryDirectory;

TEST(AtomicFileTest, ReplacesContentWithTheGivenModeDespiteTheUmask) {
  TemporaryDirectory folder;
  const auto file = folder / "state.json";
  testing::writeFile(file, "old content", 0644);
  // This mask would cut 0600 down to 0400 at creation, so the mode has to be set apart from it. It
  // holds for the whole process and is put back before the checks.
  const mode_t previous = ::umask(0277);
  AtomicFile::replace(file, bytesOf("new"));
  ::umask(previous);
  EXPECT_EQ(testing::readFile(file), "new");
  EXPECT_EQ(testing::modeOf(file), 0600u);
}

TEST(AtomicFileTest, AReplacementNotFlushedIsStillWholeAndPrivate) {
  TemporaryDirectory folder;
  const auto file = folder / "usage.json";
  testing::writeFile(file, "old content", 0644);
  AtomicFile::replace(file, bytesOf("new"), 0600, AtomicFile::Flush::none);
  EXPECT_EQ(testing::readFile(file), "new");
  EXPECT_EQ(testing::modeOf(file), 0600u);
}

TEST(AtomicFileTest, FailureLeavesNoTemporaryFile) {
  TemporaryDirectory folder;
  // A folder in the way makes the final rename fail.
  std::filesystem::create_directory(folder / "busy");
  std::filesystem::create_directory(folder / "busy" / "child");
  // A file cannot be renamed over a folder. The single entry counted below is "busy" itself, as
  // the iterator does not descend to "child".
  EXPECT_THROW(AtomicFile::replace(folder / "busy", bytesOf("x")), std::system_error);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicFileTest, MissingParentFails) {
  TemporaryDirectory folder;
  EXPECT_THROW(AtomicFile::replace(folder / "missing" / "file", bytesOf("x")), std::system_error);
}

}  // namespace
}  // namespace kessa
