// Renames that never replace: over the system's renameat2 and over a stand-in that refuses the
// flag as some file systems do, so the fallback through lstat is tried on any file system.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "platform/FileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;
namespace fs = std::filesystem;

int refusesTheFlag(int, const char*, int, const char*, unsigned int) {
  errno = EINVAL;
  return -1;
}

// Either form of the call, over open folders as the mounted tree uses it.
struct Form {
  const char* name;
  void (*rename)(int, std::string_view, int, std::string_view);
};

const Form kForms[] = {
    {"renameat2", [](int from, std::string_view a, int to,
                     std::string_view b) { FileSystem::real().renameNoReplace(from, a, to, b); }},
    {"fallback", [](int from, std::string_view a, int to,
                    std::string_view b) { renameNoReplaceBy(&refusesTheFlag, from, a, to, b); }},
};

int errnoOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

TEST(RenameNoReplaceTest, MovesOntoNothingAndRefusesEveryKindOfItemInTheWay) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    TemporaryDirectory root;
    writeFile(root / "a.txt", "aaa");
    writeFile(root / "b.txt", "bbb");
    fs::create_directories(root / "sub" / "full");
    writeFile(root / "sub" / "full" / "inner", "i");
    fs::create_directory(root / "empty");
    fs::create_symlink(root / "gone", root / "dangling");
    const UniqueFd top = FileSystem::real().open(root.path(), O_RDONLY | O_DIRECTORY, 0);
    const UniqueFd sub = FileSystem::real().open(root / "sub", O_RDONLY | O_DIRECTORY, 0);

    // A file, an empty folder (which rename(2) would replace) and a link that leads nowhere.
    for (const char* inTheWay : {"b.txt", "empty", "dangling"}) {
      SCOPED_TRACE(inTheWay);
      EXPECT_EQ(errnoOf([&] { form.rename(top.get(), "a.txt", top.get(), inTheWay); }), EEXIST);
    }
    EXPECT_EQ(errnoOf([&] { form.rename(top.get(), "sub", top.get(), "empty"); }), EEXIST);
    EXPECT_EQ(readFile(root / "a.txt"), "aaa");
    EXPECT_EQ(readFile(root / "b.txt"), "bbb");
    EXPECT_TRUE(fs::is_symlink(root / "dangling"));
    EXPECT_TRUE(fs::exists(root / "sub" / "full" / "inner"));

    // Across folders onto a free name; a missing source keeps its own errno.
    form.rename(top.get(), "a.txt", sub.get(), "moved.txt");
    EXPECT_FALSE(fs::exists(root / "a.txt"));
    EXPECT_EQ(readFile(root / "sub" / "moved.txt"), "aaa");
    EXPECT_EQ(errnoOf([&] { form.rename(top.get(), "a.txt", top.get(), "c.txt"); }), ENOENT);
  }
}

}  // namespace
}  // namespace kessa
