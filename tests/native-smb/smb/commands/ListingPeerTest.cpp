// Listings, file information, changes and named streams as real clients see them: smbclient's
// ls, rename, rm, mkdir, rmdir, put, get and allinfo, and impacket's information classes.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/RunningServer.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

// Starts outside SMB clients as separate processes against a server inside the test, then compares
// what they print with what the shared folder holds. The fixture serves one temporary folder and
// gives smbclient a second one for the files it sends and fetches. Most checks search smbclient's
// text output; the last test runs a Python script that prints its findings as JSON. A test is
// skipped, not failed, when the client it needs is not installed.
constexpr const char* kPython = "/usr/bin/python3";

class ListingPeerTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the body of the test from running. It applies to every test of this
  // fixture, so the impacket test also needs smbclient to be present.
  void SetUp() override {
    if (std::system("command -v smbclient >/dev/null") != 0) {
      GTEST_SKIP() << "smbclient is not installed";
    }
    server_.server().share("kessa",
                           std::make_shared<kessa::testing::LocalFolderFilesystem>(folder_.path()));
  }

  // Runs smbclient `commands` (separated by ";") from the local folder `local_`.
  kessa::testing::ProgramResult smbclient(const std::string& commands) {
    // Each call is a new process with a new connection, so nothing carries over from one call to
    // the next. That is why lcd is put before the commands each time.
    return kessa::testing::runProgram(
        {"smbclient", "//127.0.0.1/kessa", "-p", std::to_string(server_.port()), "-U",
         std::string(testing::kUser) + "%" + testing::kPassword, "-c",
         "lcd " + local_.path().string() + "; " + commands},
        60);
  }

  // The names an smbclient ls printed, in its order.
  static std::vector<std::string> namesOf(const std::string& output) {
    std::vector<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      // "  name   A   123  Thu Dec 17 03:00:00 2026": the name, then the attribute letters.
      if (line.rfind("  ", 0) != 0 || line.find("blocks of size") != std::string::npos) continue;
      // Only the first word of a line is taken, so a name with a space would come back cut. The
      // files these tests list have none.
      std::istringstream fields(line);
      std::string name;
      fields >> name;
      names.push_back(name);
    }
    return names;
  }

  kessa::testing::TemporaryDirectory folder_;
  kessa::testing::TemporaryDirectory local_;
  testing::RunningServer server_;
};

TEST_F(ListingPeerTest, LsListsInOrderMatchesWildcardsAndListsLargeFoldersWhole) {
  std::filesystem::create_directories(folder_ / "d");
  // Written out of order and in mixed case on purpose: a plain byte order would list A, C, b,
  // while the test expects A, b, C.
  for (const char* name : {"b", "A", "C"}) kessa::testing::writeFile(folder_ / "d" / name, "x");
  for (const char* name : {"a.txt", "B.Txt", "c.doc"})
    kessa::testing::writeFile(folder_ / name, "");
  std::filesystem::create_directories(folder_ / "many");
  for (int i = 0; i < 3000; ++i) {
    kessa::testing::writeFile(folder_ / "many" / ("file-" + std::to_string(i) + ".dat"), "");
  }

  const auto listed = smbclient("ls d\\*");
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_EQ(namesOf(listed.output), (std::vector<std::string>{".", "..", "A", "b", "C"}))
      << listed.output;
  // The pattern matches whatever the case of the stored extension, and it leaves out c.doc and the
  // two folders.
  const auto matched = smbclient("ls *.TXT");
  ASSERT_EQ(matched.status, 0) << matched.output;
  EXPECT_EQ(namesOf(matched.output), (std::vector<std::string>{"a.txt", "B.Txt"}))
      << matched.output;
  const auto many = smbclient("ls many\\*");
  ASSERT_EQ(many.status, 0) << many.output.substr(0, 2000);
  // 3000 files plus "." and "..", so a listing that stops early shows up in the count.
  EXPECT_EQ(namesOf(many.output).size(), 3002u);
}

TEST_F(ListingPeerTest, RenameRemoveAndFoldersChangeTheShare) {
  kessa::testing::writeFile(folder_ / "a.txt", "a");
  kessa::testing::writeFile(folder_ / "b.txt", "b");
  kessa::testing::writeFile(folder_ / "gone.txt", "g");
  const auto changed =
      smbclient("rename a.txt c.txt; rm gone.txt; mkdir new; mkdir old; rmdir old");
  ASSERT_EQ(changed.status, 0) << changed.output;
  EXPECT_EQ(kessa::testing::readFile(folder_ / "c.txt"), "a");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "a.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "gone.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "new"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "old"));

  // The refusal is looked for in the output rather than the exit status, and b.txt must keep its
  // own content because the rename may not replace it.
  const auto refused = smbclient("rename c.txt b.txt");
  EXPECT_NE(refused.output.find("NT_STATUS_OBJECT_NAME_COLLISION"), std::string::npos)
      << refused.output;
  EXPECT_EQ(kessa::testing::readFile(folder_ / "b.txt"), "b");
}

TEST_F(ListingPeerTest, StreamsArePutListedAndReadByTheirNames) {
  kessa::testing::writeFile(folder_ / "a.txt", "base");
  kessa::testing::writeFile(local_ / "stream.txt", "in the stream");
  const auto put = smbclient("put stream.txt a.txt:s; allinfo a.txt");
  ASSERT_EQ(put.status, 0) << put.output;
  // The unnamed stream is the file's own content, so its 4 bytes are "base". The 13 bytes of the
  // named stream are counted apart from it.
  EXPECT_NE(put.output.find("stream: [::$DATA], 4 bytes"), std::string::npos) << put.output;
  EXPECT_NE(put.output.find("stream: [:s:$DATA], 13 bytes"), std::string::npos) << put.output;

  // The name with two colons and an empty stream name reads the file itself.
  const auto got = smbclient("get a.txt:s s.out; get a.txt::$DATA base.out");
  ASSERT_EQ(got.status, 0) << got.output;
  EXPECT_EQ(kessa::testing::readFile(local_ / "s.out"), "in the stream");
  EXPECT_EQ(kessa::testing::readFile(local_ / "base.out"), "base");
  // With a single colon, $DATA is the name of a stream and not its type, and the file has no
  // stream of that name.
  const auto refused = smbclient("get a.txt:$DATA refused.out");
  EXPECT_NE(refused.output.find("NT_STATUS_OBJECT_NAME_NOT_FOUND"), std::string::npos)
      << refused.output;
}

TEST_F(ListingPeerTest, ImpacketReadsAndChangesInformation) {
  // This asks the same interpreter that runs the script below, since impacket may be installed for
  // one Python and missing from another.
  if (std::system((std::string(kPython) + " -c 'import impacket' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "impacket is not installed for " << kPython;
  }
  std::filesystem::create_directories(folder_ / "docs");
  kessa::testing::writeFile(folder_ / "docs" / "a.txt", std::string(5000, 'a'));
  kessa::testing::writeFile(folder_ / "b.txt", "b");
  std::filesystem::create_directories(folder_ / "d");
  kessa::testing::writeFile(folder_ / "d" / "f", "old");
  const auto result = kessa::testing::runProgram(
      {kPython, std::string(KESSA_SMB_PEERS) + "/impacket_info.py", std::to_string(server_.port()),
       testing::kUser, testing::kPassword},
      60);
  ASSERT_EQ(result.status, 0) << result.output;
  const nlohmann::json report = nlohmann::json::parse(result.output);
  EXPECT_EQ(report["allName"], "\\docs\\a.txt");
  // The fixed part of this information is 100 bytes, and the name has 11 characters of two bytes
  // each in UTF-16: 100 + 22 = 122.
  EXPECT_EQ(report["allLength"], 122);
  EXPECT_EQ(report["allEndOfFile"], 5000);
  // 5000 bytes take two units of 4096. The unit agrees with sizeUnits below, where 8 sectors of
  // 512 bytes also make 4096.
  EXPECT_EQ(report["allAllocation"], 8192);
  EXPECT_EQ(report["fsAttributes"], "0x40006");
  EXPECT_EQ(report["fsName"], "NTFS");
  EXPECT_EQ(report["sizeUnits"], nlohmann::json::parse("[1048576, 524288, 8, 512]"));
  // The script reports NTSTATUS values as text: this one is a name collision, the next an invalid
  // parameter and the one after it not supported. The 0x80000006 of singleEnd means that there are
  // no more files.
  EXPECT_EQ(report["collision"], "0xc0000035");
  EXPECT_EQ(report["oddLength"], "0xc000000d");
  EXPECT_EQ(report["allOnesTime"], "0xc00000bb");
  EXPECT_EQ(report["allocated"], nlohmann::json::parse("[4096, 4096]"));
  EXPECT_EQ(report["singleEntries"],
            nlohmann::json::parse(R"([[0, "."], [0, ".."], [0, "a.txt"]])"));
  EXPECT_EQ(report["singleEnd"], "0x80000006");
  EXPECT_EQ(report["folderRename"], "0x0");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "e" / "f"));
  EXPECT_EQ(kessa::testing::readFile(folder_ / "d" / "f"), "new");
}

}  // namespace
}  // namespace smb
