#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "native-smb/smb/commands/CaseResolver.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using kessa::testing::LocalFolderFilesystem;
using kessa::testing::TemporaryDirectory;

class CaseResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "docs" / "\u00e9t\u00e9");
    kessa::testing::writeFile(folder_ / "docs" / "report.txt", "r");
    kessa::testing::writeFile(folder_ / "docs" / "\u00e9t\u00e9" / "Stra\u00dfe", "s");
    kessa::testing::writeFile(folder_ / "Readme", "1");
    kessa::testing::writeFile(folder_ / "README", "2");
    kessa::testing::writeFile(folder_ / "readMe", "3");
  }

  TemporaryDirectory folder_;
  LocalFolderFilesystem files_{folder_.path()};
};

TEST_F(CaseResolverTest, FindsTheStoredSpelling) {
  struct Case {
    std::string path;
    std::string resolved;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/docs/report.txt", "/docs/report.txt"},
      {"/DOCS/REPORT.TXT", "/docs/report.txt"},
      {"/Docs/\u00c9T\u00c9/STRA\u00dfE", "/docs/\u00e9t\u00e9/Stra\u00dfe"},
      // Several folded matches: the first in byte order, README before Readme and readMe.
      {"/readme", "/README"},
      // The exact spelling wins over a folded one.
      {"/readMe", "/readMe"},
      // A missing element keeps the client's spelling of every element.
      {"/Docs/new.txt", "/Docs/new.txt"},
      {"/nothing/here", "/nothing/here"},
      // Simple folding never turns one letter into two.
      {"/docs/\u00e9t\u00e9/strasse", "/docs/\u00e9t\u00e9/strasse"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(CaseResolver::resolve(files_, test.path), test.resolved) << test.path;
  }
}

TEST_F(CaseResolverTest, AFolderThatCannotBeListedHasNoMatch) {
  EXPECT_EQ(CaseResolver::foldedMatch(files_, "/missing", "x"), std::nullopt);
  EXPECT_EQ(CaseResolver::foldedMatch(files_, "/docs", "REPORT.txt"), "report.txt");
}

// A file system whose stat fails with EIO, not ENOENT: the resolver still treats the name as
// missing and looks for a folded match.
class FailingStat : public LocalFolderFilesystem {
 public:
  using LocalFolderFilesystem::LocalFolderFilesystem;
  Stat stat(const std::string& path) override {
    if (path == "/docs/REPORT.TXT") throw std::system_error(EIO, std::generic_category());
    return LocalFolderFilesystem::stat(path);
  }
};

TEST_F(CaseResolverTest, AnyStatFailureCountsAsMissing) {
  FailingStat files(folder_.path());
  EXPECT_EQ(CaseResolver::resolve(files, "/docs/REPORT.TXT"), "/docs/report.txt");
}

}  // namespace
}  // namespace smb
