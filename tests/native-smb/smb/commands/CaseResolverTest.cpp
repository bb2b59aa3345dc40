#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "native-smb/interface/CaseFinder.h"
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
  served::Stat stat(const std::string& path) override {
    if (path == "/docs/REPORT.TXT") throw std::system_error(EIO, std::generic_category());
    return LocalFolderFilesystem::stat(path);
  }
};

TEST_F(CaseResolverTest, AnyStatFailureCountsAsMissing) {
  FailingStat files(folder_.path());
  EXPECT_EQ(CaseResolver::resolve(files, "/docs/REPORT.TXT"), "/docs/report.txt");
}

// A case finder that answers as told: a stored entry, none, or a failure.
class ToldFinder : public LocalFolderFilesystem, public served::CaseFinder {
 public:
  using LocalFolderFilesystem::LocalFolderFilesystem;
  std::optional<Stored> storedCase(const std::string& path) override {
    ++asked;
    if (path == "/failing") throw std::system_error(EBUSY, std::generic_category());
    if (path == "/docs/REPORT.TXT")
      return Stored{"/docs/report.txt",
                    served::Stat{.inode = 0,
                                 .mode = 0100644,
                                 .size = 6,
                                 .allocated = std::nullopt,
                                 .modTime = std::nullopt},
                    {}};
    return std::nullopt;
  }
  int asked = 0;
};

TEST_F(CaseResolverTest, AFinderTellsWhatIsThereOnlyWhenItAnswered) {
  ToldFinder finder(folder_.path());
  struct Case {
    served::ServedFileSystem* files;
    std::string path;
    std::string resolved;
    bool known;
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {
      {&finder, "/docs/REPORT.TXT", "/docs/report.txt", true, 6},
      // None: nothing by that name in any case, and stat() would say so too.
      {&finder, "/docs/new.txt", "/docs/new.txt", true, std::nullopt},
      // A finder that cannot answer leaves the lookup to the caller.
      {&finder, "/failing", "/failing", false, std::nullopt},
      {&finder, "/", "/", false, std::nullopt},
      // Without a finder the path is resolved as ever, and what is there is not told.
      {&files_, "/DOCS/REPORT.TXT", "/docs/report.txt", false, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    const CaseResolver::Found found = CaseResolver::find(*test.files, test.path);
    EXPECT_EQ(found.path, test.resolved);
    EXPECT_EQ(found.known, test.known);
    EXPECT_EQ(found.stat.has_value(), test.size.has_value());
    if (found.stat && test.size) {
      EXPECT_EQ(found.stat->size, *test.size);
    }
    EXPECT_EQ(CaseResolver::resolve(*test.files, test.path), test.resolved);
  }
  EXPECT_EQ(finder.asked, 6) << "the root is never asked";
}

}  // namespace
}  // namespace smb
