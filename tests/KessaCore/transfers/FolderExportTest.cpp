// Folder export against the service double over HTTP (its listings, and file downloads as the
// copy), and against hand-made listings for the snapshot's checks: what is published, what a
// change or a rival destination does, and that nothing is ever left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <map>

#include "KessaCore/transfers/FolderExport.h"
#include "platform/Base64.h"
#include "platform/Cancelled.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/ServiceHarness.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

// Used for file sizes here: the larger test file has 2 * kMiB + 3 bytes, so its length is no round
// number.
constexpr std::int64_t kMiB = 1048576;

// Everything in `folder`, by name; an export leaves only its destination there.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  // The iterator gives names in no fixed order, hence the sort below. It does include names that
  // start with a dot, so a hidden temporary folder left behind would show up in the result.
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Permission bits, and the modification time in seconds with its fraction, which is the form
// setMetadata takes them in.
struct Stat {
  mode_t mode = 0;
  double modified = 0;
};
// lstat reports a symbolic link itself and not its target, so a link in place of a file or folder
// would not pass for it unnoticed.
Stat statOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  // The mask drops the file type and keeps the permission bits: a folder's 040555 becomes 0555.
  // Nanoseconds become the fraction, so 250,000,000 adds 0.25.
  return {status.st_mode & 07777,
          static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9};
}

std::string attribute(const fs::path& path, const std::string& name) {
  char value[256];
  const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
  return size < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(size));
}

// Sets up one drive on the service double and a temporary local folder to export into. Tests build
// an export from entry, lister and downloader, which go through client_ as a real export would,
// while changes to the drive go straight to the service's model.
class FolderExportTest : public ::testing::Test {
 protected:
  FolderExportTest() {
    drive_ = service().model().addDrive("Drive");
    service().model().addFolder(drive_, "/Tree");
    service().model().addFolder(drive_, "/Tree/sub");
    service().model().addFolder(drive_, "/Tree/sub/empty");
    service().model().addFile(drive_, "/Tree/a.txt", testing::pattern(1, 100));
    service().model().addFile(drive_, "/Tree/sub/b.bin", testing::pattern(2, 2 * kMiB + 3));
    // Contents come first and metadata second, from the deepest entries up to /Tree. The 0555 of
    // /Tree has no write bit, so an export running as an ordinary user must put the children in
    // place while its local copy is still writable.
    setMetadata("/Tree/a.txt", 0640, {{"color", "red"}}, 1'600'000'000.25);
    setMetadata("/Tree/sub/b.bin", 0600, {}, 1'600'000'100.5);
    setMetadata("/Tree/sub/empty", 0700, {}, 1'500'000'000.0);
    setMetadata("/Tree/sub", 0750, {{"kind", "folder"}}, 1'400'000'000.75);
    setMetadata("/Tree", 0555, {}, 1'300'000'000.5);
  }

  testing::TestService& service() { return harness_.service(); }
  void setMetadata(const std::string& path, int mode,
                   const std::map<std::string, std::string>& xattrs, double modified) {
    Json attributes = Json::object();
    for (const auto& [name, value] : xattrs) {
      // Attribute values are raw bytes, which a JSON string cannot hold in general, so they are
      // sent as base64.
      attributes[name] =
          encodeBase64(ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    }
    // The head is read just before the call and sent as `expected`, so the change refers to the
    // entry as it stands now. An entry without a head sends an empty string.
    const Json entry = service().model().entry(drive_, path);
    service().model().call("metadata",
                           {{"drive", drive_},
                            {"path", path},
                            {"expected", entry.value("head", "")},
                            {"mode", mode},
                            {"xattrs", attributes},
                            {"modified", modified}},
                           service().token(), {});
  }
  FileEntry entry(const std::string& path) {
    // Only one listing is searched: "/" for /Tree itself and "/Tree" for any other path. A deeper
    // path such as /Tree/sub/b.bin is not found and ends in the failure below, with an empty entry
    // returned.
    for (const FileEntry& item : list(path == "/Tree" ? "/" : "/Tree", {})) {
      if (item.path == path) return item;
    }
    ADD_FAILURE() << "no entry " << path;
    return {};
  }
  std::vector<FileEntry> list(const std::string& path, std::stop_token stop) {
    return client_->files(drive_, path, "", false, stop);
  }
  FolderExport::List lister() {
    // The callback keeps `this`, so it must not outlive the fixture.
    return [this](const std::string& path, std::stop_token stop) { return list(path, stop); };
  }
  // `before` runs with a file's entry ahead of its download, which lets a test interfere in the
  // middle of an export. It is copied into the returned callback, but whatever it captures by
  // reference must live until save returns.
  FolderExport::Copy downloader(std::function<void(const FileEntry&)> before = {}) {
    return [this, before](const FileEntry& file, const fs::path& to,
                          const FileExportObserver& progress, std::stop_token stop) {
      if (before) before(file);
      // byCaller leaves the syncing of the file's folder to the caller of the download, which here
      // is the folder export.
      client_->download(file, to, progress, stop, FileExportStage::FolderSync::byCaller);
    };
  }
  fs::path destination() const { return local_.path() / "Tree"; }

  testing::ServiceHarness harness_;
  // Built from harness_, so it is declared after it: members are initialised in this order and
  // destroyed in reverse, which ends the client before the service it talks to.
  std::unique_ptr<KessaClient> client_ = harness_.client();
  testing::TemporaryDirectory local_;
  std::string drive_;
};

TEST_F(FolderExportTest, PublishesTheTreeWithEveryModeAttributeAndTime) {
  std::vector<FileExportProgress> reports;
  FolderExport::save(entry("/Tree"), destination(), lister(), downloader(),
                     [&](const FileExportProgress& progress) { reports.push_back(progress); });

  EXPECT_EQ(namesIn(local_.path()), std::vector<std::string>{"Tree"});
  EXPECT_EQ(testing::readFile(destination() / "a.txt"), text(testing::pattern(1, 100)));
  EXPECT_EQ(testing::readFile(destination() / "sub/b.bin"),
            text(testing::pattern(2, 2 * kMiB + 3)));
  // The empty relative path stands for the exported folder itself. Its 0555 and the 0700 of the
  // empty folder show that modes are kept for folders as well as for files.
  const std::vector<std::pair<std::string, mode_t>> modes = {
      {"", 0555}, {"a.txt", 0640}, {"sub", 0750}, {"sub/b.bin", 0600}, {"sub/empty", 0700}};
  for (const auto& [relative, mode] : modes) {
    EXPECT_EQ(statOf(destination() / relative).mode, mode) << relative;
  }
  // Files were written into every folder after its time was saved: the folder keeps it.
  const std::vector<std::pair<std::string, double>> times = {{"", 1'300'000'000.5},
                                                             {"sub", 1'400'000'000.75},
                                                             {"sub/empty", 1'500'000'000.0},
                                                             {"a.txt", 1'600'000'000.25}};
  for (const auto& [relative, modified] : times) {
    // At 1.6 billion seconds neighbouring doubles lie about 0.24 microseconds apart, so the check
    // allows one microsecond and does not ask for equality.
    EXPECT_NEAR(statOf(destination() / relative).modified, modified, 1e-6) << relative;
  }
  EXPECT_EQ(attribute(destination() / "a.txt", "user.color"), "red");
  EXPECT_EQ(attribute(destination() / "sub", "user.kind"), "folder");

  const std::int64_t total = 100 + 2 * kMiB + 3;
  // An assertion and not an expectation, because front() and back() on an empty vector are
  // undefined. A first report at 0 and a last at the total, here 2,097,255 bytes, need at least
  // two reports.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), (FileExportProgress{0, total}));
  EXPECT_EQ(reports.back(), (FileExportProgress{total, total}));
  // Neighbouring reports may repeat a value, but progress must not fall back or pass the total.
  for (std::size_t n = 1; n < reports.size(); ++n) {
    EXPECT_GE(reports[n].completed, reports[n - 1].completed);
    EXPECT_LE(reports[n].completed, total);
  }
}

// A name and its twin in another Unicode normal form are two files of the drive, and two of
// the local folder, each with its own bytes.
TEST_F(FolderExportTest, NamesInTwoNormalFormsAreTwoFiles) {
  // The first spelling holds U+00E9, bytes C3 A9; the second holds a plain e followed by the
  // combining accent U+0301, bytes CC 81. They look the same on screen, so an export that
  // normalised names would bring both files to one local path.
  const std::string composed = "caf\xc3\xa9.txt";
  const std::string decomposed = "cafe\xcc\x81.txt";
  service().model().addFile(drive_, "/Tree/" + composed, bytesOf("composed"));
  service().model().addFile(drive_, "/Tree/" + decomposed, bytesOf("decomposed"));
  FolderExport::save(entry("/Tree"), destination(), lister(), downloader(), {});
  EXPECT_EQ(testing::readFile(destination() / composed), "composed");
  EXPECT_EQ(testing::readFile(destination() / decomposed), "decomposed");
}

TEST_F(FolderExportTest, AFileChangedBetweenTheListingsLeavesNothingBehind) {
  const auto changed = testing::failureOf([&] {
    FolderExport::save(entry("/Tree"), destination(), lister(), downloader([&](const FileEntry& f) {
                         // a.txt changes when b.bin is about to be fetched, so the first listing
                         // is over and the second is still to come. entry() lists the folder
                         // afresh for the head, so the write names the current version and the
                         // service takes it.
                         if (f.path == "/Tree/sub/b.bin") {
                           service().model().writeContent(
                               {{"drive", drive_},
                                {"path", "/Tree/a.txt"},
                                {"expected", entry("/Tree/a.txt").head.value_or("")},
                                {"offset", "0"}},
                               testing::pattern(9, 10));
                         }
                       }),
                       {});
  });
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status(), KessaFailure::kConflict);
  EXPECT_EQ(changed->message(),
            "The folder changed during download. No existing files were replaced; try again.");
  // Neither the destination nor the part-built temporary tree may remain.
  EXPECT_TRUE(namesIn(local_.path()).empty());
}

TEST_F(FolderExportTest, ADestinationMadeMeanwhileFailsThePublishAndStaysUntouched) {
  const int refused = testing::errnoOf([&] {
    FolderExport::save(entry("/Tree"), destination(), lister(), downloader([&](const FileEntry&) {
                         // This runs ahead of both downloads, so the test for existence makes the
                         // rival folder only once. By then the export's early look at the
                         // destination is over, which leaves the publishing step to meet the
                         // rival.
                         if (!fs::exists(destination())) {
                           fs::create_directory(destination());
                           testing::writeFile(destination() / "mine.txt", "kept", 0644);
                         }
                       }),
                       {});
  });
  // EEXIST shows that publishing refuses an existing name and does not replace it; the checks
  // below confirm that the rival's file is unharmed.
  EXPECT_EQ(refused, EEXIST);
  EXPECT_EQ(namesIn(local_.path()), std::vector<std::string>{"Tree"});
  EXPECT_EQ(namesIn(destination()), std::vector<std::string>{"mine.txt"});
  EXPECT_EQ(testing::readFile(destination() / "mine.txt"), "kept");

  // Existing before the export: refused after the listing, before any file is written.
  int copies = 0;
  // The rival folder from the first half is still there, so this export meets it at the start. Its
  // failure is a conflict with a message, not the bare errno of the late case.
  const auto exists = testing::failureOf([&] {
    FolderExport::save(entry("/Tree"), destination(), lister(),
                       downloader([&](const FileEntry&) { ++copies; }), {});
  });
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->status(), KessaFailure::kConflict);
  EXPECT_EQ(copies, 0);
}

// The disk failing the temporary folder, a folder in it, the publishing rename or the sync of
// the destination's folder after it: the failure is the export's, and only a published tree
// stays.
TEST_F(FolderExportTest, ADiskFailureIsTheExportsAndLeavesNothingUnpublished) {
  using Call = testing::FaultInjectingFileSystem::Call;
  struct Case {
    const char* name;
    Call call;
    int nth;
    int error;
    bool published;
  };
  // `nth` counts calls of one kind, starting from 1. The tree has three folders, /Tree, sub and
  // empty, so the fourth sync is that of the folder around the destination. It follows the rename,
  // which is why the tree already has its final name in that case.
  const Case cases[] = {
      {"the temporary folder", Call::mkdir, 1, ENOSPC, false},
      {"a folder in it", Call::mkdir, 2, ENOSPC, false},
      {"the publishing rename", Call::rename, 1, EIO, false},
      // The tree's three folders are synced first.
      {"the sync after it", Call::sync, 4, EIO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new one for each case, so counting starts again. It is handed to save alone; downloads go
    // through client_, which does not get it, so their disk calls do not shift the counts.
    testing::FaultInjectingFileSystem files;
    files.arm(c.call, c.nth, c.error);
    const int failed = testing::errnoOf([&] {
      FolderExport::save(entry("/Tree"), destination(), lister(), downloader(), {}, {}, files);
    });
    EXPECT_EQ(failed, c.error);
    // Shows that the armed call was really reached, so the error above came from the intended step
    // and not from elsewhere.
    EXPECT_TRUE(files.fired());
    EXPECT_EQ(namesIn(local_.path()),
              c.published ? std::vector<std::string>{"Tree"} : std::vector<std::string>{});
    if (c.published) fs::remove_all(destination());
  }
}

TEST_F(FolderExportTest, ACancelBeforePublishingRemovesEvenReadOnlyFolders) {
  std::stop_source stop;
  const auto run = [&] {
    FolderExport::save(entry("/Tree"), destination(), lister(),
                       downloader([&](const FileEntry& file) {
                         // The stop comes from inside the export, just before b.bin is downloaded,
                         // when the temporary tree is already part-built. Clearing it away must
                         // work whatever modes its folders have by then, among them the 0555 of
                         // /Tree.
                         if (file.path == "/Tree/sub/b.bin") stop.request_stop();
                       }),
                       {}, stop.get_token());
  };
  EXPECT_THROW(run(), Cancelled);
  EXPECT_TRUE(namesIn(local_.path()).empty());
}

// A folder of many small files in folders of their own: each folder is listed once per
// snapshot and each file fetched once, with progress rising from 0 to the total.
TEST_F(FolderExportTest, ListsEachFolderOncePerSnapshotAndFetchesEachFileOnce) {
  const std::vector<std::string> folders = {"/Many", "/Many/one", "/Many/two", "/Many/two/deep"};
  for (const std::string& folder : folders) service().model().addFolder(drive_, folder);
  int files = 0;
  for (const std::string& folder : folders) {
    // The counter runs on through all the folders, giving 20 files numbered 0 to 19. The number
    // also seeds the pattern, so two files exchanged by mistake would show different bytes.
    for (int n = 0; n < 5; ++n, ++files) {
      service().model().addFile(drive_, folder + "/f" + std::to_string(n),
                                testing::pattern(files, 1024));
    }
  }
  FileEntry many;
  for (const FileEntry& item : list("/", {})) {
    if (item.path == "/Many") many = item;
  }
  // Finding /Many took a listing of "/"; clearing the log keeps that call out of the counts below.
  service().clearLog();

  std::vector<FileExportProgress> reports;
  FolderExport::save(many, local_.path() / "Many", lister(), downloader(),
                     [&](const FileExportProgress& progress) { reports.push_back(progress); });

  for (int n = 0; n < files; ++n) {
    // Undoes the numbering above: file 13 belongs to folders[13 / 5], which is "/Many/two", and is
    // named f3. substr(1) drops the leading slash, because appending an absolute path would
    // discard local_.path().
    const std::string folder = folders[static_cast<std::size_t>(n / 5)];
    EXPECT_EQ(testing::readFile(local_.path() / folder.substr(1) / ("f" + std::to_string(n % 5))),
              text(testing::pattern(n, 1024)))
        << n;
  }
  std::map<std::string, int> listings;
  for (const testing::RecordedRequest& call : service().log().calls("list")) {
    ++listings[call.json().value("path", "")];
  }
  // A snapshot lists the parent "/", where the chosen folder's own entry is found, and then the
  // four folders. Two snapshots make ten listings, and comparing whole maps also catches a path
  // that should not be listed at all.
  std::map<std::string, int> twice{{"/", 2}};
  for (const std::string& folder : folders) twice[folder] = 2;
  EXPECT_EQ(listings, twice);
  int reads = 0;
  for (const testing::RecordedRequest& request : service().log().all()) {
    if (request.method == "GET" && request.path == "/v1/content") ++reads;
  }
  // With 20 files there must be 20 content requests; a second fetch of any file would raise the
  // count.
  EXPECT_EQ(reads, files);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), (FileExportProgress{0, files * 1024}));
  EXPECT_EQ(reports.back(), (FileExportProgress{files * 1024, files * 1024}));
  for (std::size_t n = 1; n < reports.size(); ++n) {
    EXPECT_GE(reports[n].completed, reports[n - 1].completed);
  }
}

// The snapshot's checks, over listings made by hand.
class FolderSnapshotTest : public ::testing::Test {
 protected:
  // The modification time is fixed, so two entries made with the same arguments match each other.
  // That lets a chosen /top agree with the /top that outcome lists, unless a case alters it.
  static FileEntry item(const std::string& path, const std::string& kind, const std::string& inode,
                        const std::string& drive = "d") {
    FileEntry entry;
    entry.drive = drive;
    entry.path = path;
    entry.inode = inode;
    entry.kind = kind;
    entry.modified = 1'600'000'000;
    return entry;
  }
  // The status and message of exporting /top, whose children are `children`; "copied" once the
  // snapshot passed and the first file copy began.
  std::string outcome(const FileEntry& chosen, std::vector<FileEntry> children) {
    // "/" holds nothing but /top, and a path that is not in this map lists as empty, so a folder
    // among the children has no children of its own.
    const std::map<std::string, std::vector<FileEntry>> listings = {
        {"/", {item("/top", "directory", "1")}}, {"/top", std::move(children)}};
    struct Copied {};
    try {
      FolderExport::save(
          chosen, local_.path() / "out",
          [&](const std::string& path, std::stop_token) {
            const auto found = listings.find(path);
            return found == listings.end() ? std::vector<FileEntry>{} : found->second;
          },
          [](const FileEntry&, const fs::path&, const FileExportObserver&, std::stop_token) {
            // Copied belongs to this function alone, so reaching the copy cannot be confused with
            // a refusal by the export. A tree without files never gets here, and save returns
            // normally.
            throw Copied();
          },
          {});
      return "published";
    } catch (const KessaFailure& failure) {
      return std::to_string(failure.status()) + " " + failure.message();
    } catch (const Copied&) {
      return "copied";
    }
  }

  testing::TemporaryDirectory local_;
};

TEST_F(FolderSnapshotTest, RefusesWhatCannotBeAFaithfulCopy) {
  const FileEntry top = item("/top", "directory", "1");
  const std::string invalid = "422 The folder contains invalid or duplicate entries.";
  const std::string choose = "400 Choose a folder to download.";
  struct Case {
    std::string name;
    FileEntry chosen;
    std::vector<FileEntry> children;
    std::string expected;
  };
  // One second later than the /top that the listing of "/" gives, which is enough to count as
  // changed.
  FileEntry changed = top;
  changed.modified += 1;
  std::vector<FileEntry> many;
  // The chosen folder counts towards the limit: 99,999 children and /top make exactly 100,000
  // entries and pass, while the one added to tooMany is refused. The "i" before each inode keeps
  // it apart from the "1" of /top.
  for (int n = 0; n < 99999; ++n) {
    many.push_back(item("/top/f" + std::to_string(n), "file", "i" + std::to_string(n)));
  }
  std::vector<FileEntry> tooMany = many;
  tooMany.push_back(item("/top/last", "file", "last"));
  const std::vector<Case> cases = {
      {"a plain file", item("/top/x", "file", "9"), {}, choose},
      {"the root", item("/", "directory", "0"), {}, choose},
      {"a trailing slash", item("/top/", "directory", "1"), {}, choose},
      {"changed since chosen", changed, {}, "412 The folder changed. Refresh and choose it again."},
      {"a child named ..", top, {item("/top/..", "file", "2")}, invalid},
      {"a child of another drive", top, {item("/top/a", "file", "2", "e")}, invalid},
      {"a child in another folder", top, {item("/other/a", "file", "2")}, invalid},
      {"a child of another kind", top, {item("/top/a", "symlink", "2")}, invalid},
      {"a duplicate inode",
       top,
       {item("/top/a", "file", "2"), item("/top/b", "file", "2")},
       invalid},
      {"one name twice",
       top,
       {item("/top/caf\xc3\xa9", "file", "2"), item("/top/caf\xc3\xa9", "file", "3")},
       invalid},
      {"NFC and NFD spellings of a name, two files",
       top,
       {item("/top/caf\xc3\xa9", "file", "2"), item("/top/cafe\xcc\x81", "file", "3")},
       "copied"},
      {"the inode of the chosen folder", top, {item("/top/a", "directory", "1")}, invalid},
      {"99,999 entries below it", top, many, "copied"},
      {"100,000 entries below it", top, tooMany,
       "413 Download a smaller folder; this selection exceeds 100,000 items."},
      {"a negative size",
       top,
       {[&] {
         // A lambda called on the spot, because item() has no parameter for the size and the table
         // needs a finished entry.
         FileEntry file = item("/top/a", "file", "2");
         file.size = -1;
         return file;
       }()},
       "422 The folder has an invalid size."},
      {"an empty folder", top, {}, "published"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.chosen, c.children), c.expected) << c.name;
    // A case ending in "copied" passes the snapshot and then fails in the copy, so it must leave
    // the folder as empty as a refusal does.
    EXPECT_EQ(namesIn(local_.path()), c.expected == "published" ? std::vector<std::string>{"out"}
                                                                : std::vector<std::string>{})
        << c.name;
    // Frees the destination for the next case. Removing a path that does not exist does nothing,
    // so refused cases need no check.
    fs::remove_all(local_.path() / "out");
  }
  // This time "out" is left in place, so the same export that has just succeeded is refused when
  // repeated.
  EXPECT_EQ(outcome(top, {}), "published");
  EXPECT_EQ(outcome(top, {}),
            "409 A file or folder with this name already exists. Choose another destination.");
}

TEST_F(FolderSnapshotTest, TheDestinationMustNameAFolder) {
  const auto refused = testing::failureOf(
      [&] { FolderExport::save(item("/top", "directory", "1"), local_.path() / "", {}, {}, {}); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "Choose a local folder destination.");
}

}  // namespace
}  // namespace kessa
