// The private-state rules shared by every cache and client file: folders 0700 and owned by the
// user, files read without following links and within a bound, writes atomic and 0600.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/PrivateFiles.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::TemporaryDirectory;
namespace fs = std::filesystem;

using testing::errnoOf;

// The tests set up a wrong state in a temporary directory, call one operation and compare the
// exact error. Two kinds of refusal are told apart: system errors, read with errnoOf, and
// KessaFailure, whose status this helper returns after checking its message. Without such a
// failure it returns no value, so a comparison with a status then fails. Where it matters, the
// tests also read the mode afterwards, to show what an operation changed or left alone.
template <class Body>
std::optional<std::int64_t> failureStatusOf(Body body) {
  const std::optional<KessaFailure> failure = testing::failureOf(body);
  if (!failure) return std::nullopt;
  EXPECT_STREQ(failure->what(), "The cache location is not a regular folder.");
  return failure->status();
}

TEST(PrivateFilesTest, PrivateDirectoryCreatesMissingFoldersClosed) {
  TemporaryDirectory root;
  const fs::path folder = root / "a" / "b" / "c";
  CacheDirectory::privateFolder(folder);
  EXPECT_EQ(testing::modeOf(folder), 0700u);
  // Parents made on the way are closed too, not just the last folder.
  EXPECT_EQ(testing::modeOf(root / "a"), 0700u);
  // An existing private folder is accepted as it is.
  EXPECT_NO_THROW(CacheDirectory::privateFolder(folder));
}

TEST(PrivateFilesTest, PrivateDirectoryRefusesWithoutRepairing) {
  TemporaryDirectory root;
  const fs::path open = root / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0750);
  // Mode 0750 lets the group in, which is enough for a refusal; the mode read afterwards shows
  // that the folder was not tightened.
  EXPECT_EQ(errnoOf([&] { CacheDirectory::privateFolder(open); }), EACCES);
  EXPECT_EQ(testing::modeOf(open), 0750u);

  const fs::path foreign = root / "foreign";
  fs::create_directory(foreign);
  ::chmod(foreign.c_str(), 0700);
  // The mode is right here, so the owner alone causes the refusal.
  testing::giveToNobody(foreign);
  EXPECT_EQ(errnoOf([&] { CacheDirectory::privateFolder(foreign); }), EACCES);

  const fs::path target = root / "target";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0700);
  // The target would pass by itself, so it is the link that is refused.
  fs::create_directory_symlink(target, root / "link");
  EXPECT_EQ(failureStatusOf([&] { CacheDirectory::privateFolder(root / "link"); }),
            KessaFailure::kRefused);

  testing::writeFile(root / "file", "x");
  // A file at the path itself gives EEXIST and a file further up gives ENOTDIR, both as system
  // errors and not as a KessaFailure.
  EXPECT_EQ(errnoOf([&] { CacheDirectory::privateFolder(root / "file"); }), EEXIST);
  EXPECT_EQ(errnoOf([&] { CacheDirectory::privateFolder(root / "file" / "below"); }), ENOTDIR);
}

TEST(PrivateFilesTest, RequireDirectoryChecksOnlyTheKind) {
  TemporaryDirectory root;
  // A missing folder is reported, not created.
  EXPECT_EQ(errnoOf([&] { CacheDirectory::requireDirectory(root / "missing"); }), ENOENT);
  testing::writeFile(root / "file", "x");
  EXPECT_EQ(failureStatusOf([&] { CacheDirectory::requireDirectory(root / "file"); }),
            KessaFailure::kRefused);
  fs::create_directory_symlink(root.path(), root / "link");
  EXPECT_EQ(failureStatusOf([&] { CacheDirectory::requireDirectory(root / "link"); }),
            KessaFailure::kRefused);
  // Mode 0777 would fail privateFolder; here it passes, since being a real folder is enough.
  fs::create_directory(root / "wide");
  ::chmod((root / "wide").c_str(), 0777);
  EXPECT_NO_THROW(CacheDirectory::requireDirectory(root / "wide"));
}

TEST(PrivateFilesTest, ReadAcceptsOnlyPrivateRegularFilesWithinTheBound) {
  TemporaryDirectory root;
  const fs::path file = root / "settings.json";
  testing::writeFile(file, "0123456789");
  EXPECT_EQ(textOf(PrivateFiles().read(file, 10)), "0123456789");
  // The bound is inclusive: ten bytes pass with 10 and are refused, not cut short, with 9. A
  // negative bound gives the same error.
  EXPECT_EQ(errnoOf([&] { PrivateFiles().read(file, 9); }), EINVAL);
  EXPECT_EQ(errnoOf([&] { PrivateFiles().read(file, -1); }), EINVAL);

  testing::writeFile(root / "empty", "");
  // Zero is a valid bound, and an empty file fits it.
  EXPECT_TRUE(PrivateFiles().read(root / "empty", 0).empty());

  // The group and other bits of a file are not checked on reading.
  testing::writeFile(root / "wide", "w", 0666);
  EXPECT_EQ(textOf(PrivateFiles().read(root / "wide", 1)), "w");
}

TEST(PrivateFilesTest, ReadRefusals) {
  TemporaryDirectory root;
  testing::writeFile(root / "real", "x");
  fs::create_symlink(root / "real", root / "link");
  fs::create_directory(root / "folder");
  testing::writeFile(root / "foreign", "x");
  testing::giveToNobody(root / "foreign");

  struct Case {
    const char* name;
    int expected;
  };
  // A missing file and a link give the same EACCES, so a caller cannot tell them apart by the
  // error; a folder and a file of another owner give EINVAL.
  for (const Case& c : {Case{"missing", EACCES}, Case{"link", EACCES}, Case{"folder", EINVAL},
                        Case{"foreign", EINVAL}}) {
    EXPECT_EQ(errnoOf([&] { PrivateFiles().read(root / c.name, 4096); }), c.expected) << c.name;
  }
}

TEST(PrivateFilesTest, WriteReplacesAWideFileWithAPrivateOne) {
  TemporaryDirectory root;
  const fs::path file = root / "usage.json";
  // Starting from 0644 shows that the mode of the replaced file is not carried over.
  testing::writeFile(file, "old", 0644);
  const Json value = {{"bytes", 12}, {"name", "a/b"}};
  PrivateFiles().writeJson(value, file, PrivateFiles::Durability::durable);
  EXPECT_EQ(testing::modeOf(file), 0600u);
  const std::string written = testing::readFile(file);
  // The text is compact and the slash stays unescaped.
  EXPECT_EQ(written, R"({"bytes":12,"name":"a/b"})");
  // The exact size serves as the bound, which just admits the whole file.
  EXPECT_EQ(json::parse(PrivateFiles().read(file, static_cast<std::int64_t>(written.size()))),
            value);
}

TEST(PrivateFilesTest, WriteNeedsAnExistingParent) {
  TemporaryDirectory root;
  // The missing folder is not made on the way, unlike in privateFolder.
  EXPECT_EQ(errnoOf([&] {
              PrivateFiles().writeJson(Json::object(), root / "missing" / "x.json",
                                       PrivateFiles::Durability::durable);
            }),
            ENOENT);
}

}  // namespace
}  // namespace kessa
