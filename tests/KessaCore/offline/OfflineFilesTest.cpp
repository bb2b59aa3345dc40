#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include "KessaCore/offline/OfflineFiles.h"
#include "platform/ForwardingFileSystem.h"
#include "platform/PrivateFiles.h"
#include "platform/Sha256.h"
#include "tests/KessaCore/offline/OfflineTestKit.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::errnoText;
using testing::fileEntry;
using testing::folderEntry;
using testing::kIdentity;
using testing::kMiB;
using testing::kRoot;
using testing::kUnverifiable;
using testing::OfflineStoreFixture;
using testing::OfflineStoreWriter;
using testing::outcomeOf;

using Fragments = std::optional<std::vector<OfflineFragment>>;

// The fragments' offsets, after checking that each holds exactly the kept bytes at its offset.
std::vector<std::int64_t> offsetsOf(const std::vector<OfflineFragment>& fragments,
                                    std::string_view content) {
  std::vector<std::int64_t> offsets;
  for (const OfflineFragment& fragment : fragments) {
    const auto start = static_cast<std::size_t>(fragment.offset);
    const bool exact = start <= content.size() &&
                       textOf(*fragment.bytes) == content.substr(start, fragment.bytes->size());
    EXPECT_TRUE(exact) << "fragment at " << fragment.offset << " of " << fragment.bytes->size();
    offsets.push_back(fragment.offset);
  }
  return offsets;
}

// A 5 MiB kept file: one full block and a 1 MiB tail.
struct FiveMebibyteFile : OfflineStoreFixture {
  const FileEntry entry = fileEntry("/big.bin", "ibig", "h1", 5 * kMiB);
  const std::string content = OfflineStoreWriter::pattern(5 * kMiB);
  const OfflineStoreWriter::Written written =
      writer.keepFile(entry, content, 1, {OfflineStoreWriter::listing(kRoot, {entry})});

  Fragments read(std::int64_t offset, std::int64_t length) const {
    return store.fragments(entry, kIdentity, offset, length);
  }
};

TEST(OfflineFilesTest, ReadsWholeVerifiedBlocksCoveringTheRange) {
  const FiveMebibyteFile file;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t block = 4 * kMiB;
  struct Case {
    std::int64_t offset;
    std::int64_t length;
    std::vector<std::int64_t> offsets;
  };
  const Case cases[] = {
      {0, 10, {0}},
      {block, 1, {block}},
      {block, 8 * kMiB, {block}},
      {block - 1, 2, {0, block}},
      {0, 8 * kMiB, {0, block}},
      {5 * kMiB - 1, 1, {block}},
      {5 * kMiB, 1, {}},
      {6 * kMiB, 100, {}},
      {100, 0, {}},
      {kMax - 8 * kMiB, 8 * kMiB, {}},
  };
  for (const Case& c : cases) {
    const Fragments fragments = file.read(c.offset, c.length);
    ASSERT_TRUE(fragments.has_value()) << c.offset << "+" << c.length;
    EXPECT_EQ(offsetsOf(*fragments, file.content), c.offsets) << c.offset << "+" << c.length;
  }
  // The tail block is the file's last 1 MiB, not a full block.
  EXPECT_EQ(file.read(block, 1)->at(0).bytes->size(), static_cast<std::size_t>(kMiB));
}

TEST(OfflineFilesTest, RefusesABadRangeAndAnswersNothingForAnotherVersion) {
  const FiveMebibyteFile file;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::int64_t, std::int64_t> refused[] = {
      {-1, 1}, {0, -1}, {0, 8 * kMiB + 1}, {kMax, 1}, {kMax - 5, 10}};
  for (const auto& [offset, length] : refused) {
    EXPECT_EQ(outcomeOf([&] { file.read(offset, length); }), kUnverifiable)
        << offset << "+" << length;
  }

  FileEntry anotherHead = file.entry;
  anotherHead.head = "h2";
  FileEntry anotherSize = file.entry;
  anotherSize.size -= 1;
  for (const FileEntry& entry : {anotherHead, anotherSize}) {
    EXPECT_FALSE(file.store.fragments(entry, kIdentity, 0, 10).has_value()) << entry.size;
  }
}

TEST(OfflineFilesTest, AnEmptyFileAndAnUnknownIdentity) {
  OfflineStoreFixture fixture;
  const FileEntry empty = fileEntry("/empty", "ie", "h1", 0);
  fixture.writer.keepFile(empty, "", 1);
  for (const auto& [offset, length] :
       {std::pair<std::int64_t, std::int64_t>{0, 0}, {0, 10}, {5, 1}}) {
    const Fragments fragments = fixture.store.fragments(empty, kIdentity, offset, length);
    ASSERT_TRUE(fragments.has_value());
    EXPECT_TRUE(fragments->empty());
  }

  // An identity that never kept anything: nothing answered, nothing created.
  EXPECT_FALSE(fixture.store.fragments(empty, testing::kOtherIdentity, 0, 1).has_value());
  EXPECT_FALSE(fs::exists(fixture.store.identityFolder(testing::kOtherIdentity)));
}

TEST(OfflineFilesTest, DamagedStoreFilesFailTheReadsThatTouchThem) {
  const std::int64_t block = 4 * kMiB;
  const auto flipByte = [](const fs::path& file, std::int64_t at) {
    std::string bytes = testing::readFile(file);
    bytes[static_cast<std::size_t>(at)] ^= 0x01;
    testing::writeFile(file, bytes);
  };
  struct Case {
    const char* what;
    std::function<void(const FiveMebibyteFile&)> damage;
    std::int64_t offset;                  // a read that must fail...
    std::string outcome;                  // ...like this
    std::optional<std::int64_t> healthy;  // a read at this offset that still succeeds
  };
  const Case cases[] = {
      {"a flipped byte in block 1",
       [&](const FiveMebibyteFile& f) {
         flipByte(f.written.revisionFolder / "content", block + 7);
       },
       block - 1, kUnverifiable, 0},
      {"content one byte short",
       [](const FiveMebibyteFile& f) {
         fs::resize_file(f.written.revisionFolder / "content", 5 * kMiB - 1);
       },
       5 * kMiB - 1, kUnverifiable, 0},
      {"a digest slot cut short",
       [](const FiveMebibyteFile& f) { fs::resize_file(f.written.revisionFolder / "hashes", 40); },
       block, kUnverifiable, 0},
      {"a changed byte of record.json",
       [&](const FiveMebibyteFile& f) { flipByte(f.written.revisionFolder / "record.json", 20); },
       0, kUnverifiable, std::nullopt},
      {"record.json of mode 0644",
       [](const FiveMebibyteFile& f) {
         ::chmod((f.written.revisionFolder / "record.json").c_str(), 0644);
       },
       0, kUnverifiable, std::nullopt},
      {"content open to others",
       [](const FiveMebibyteFile& f) {
         ::chmod((f.written.revisionFolder / "content").c_str(), 0604);
       },
       0, errnoText(EACCES), std::nullopt},
      {"content missing",
       [](const FiveMebibyteFile& f) { fs::remove(f.written.revisionFolder / "content"); }, 0,
       errnoText(ENOENT), std::nullopt},
      {"an oversized ready.json",
       [](const FiveMebibyteFile& f) {
         testing::writeFile(f.written.copyFolder / "ready.json", std::string(4097, ' '));
       },
       0, errnoText(EINVAL), std::nullopt},
  };
  for (const Case& c : cases) {
    const FiveMebibyteFile file;
    c.damage(file);
    EXPECT_EQ(outcomeOf([&] { file.read(c.offset, 2); }), c.outcome) << c.what;
    if (c.healthy) {
      EXPECT_EQ(outcomeOf([&] { file.read(*c.healthy, 10); }), "none") << c.what;
    }
  }
}

// Reads of one kept file's "content" go through `read`, which gets the real file system and the
// file's path; every other call is the real one.
class ContentReads : public ForwardingFileSystem {
 public:
  using Read = std::function<std::size_t(FileSystem& real, const fs::path& file, int fd,
                                         std::span<std::uint8_t> bytes, std::int64_t offset)>;
  explicit ContentReads(Read read)
      : ForwardingFileSystem(FileSystem::real()), read_(std::move(read)) {}

  UniqueFd open(const fs::path& path, int flags, mode_t mode) override {
    UniqueFd fd = target().open(path, flags, mode);
    if (path.filename() == "content") {
      content_ = {fd.get(), path};
    } else if (fd.get() == content_.first) {
      content_ = {-1, {}};
    }
    return fd;
  }
  std::size_t read(int fd, std::span<std::uint8_t> bytes, std::int64_t offset) override {
    if (fd != content_.first) return target().read(fd, bytes, offset);
    return read_(target(), content_.second, fd, bytes, offset);
  }

 private:
  Read read_;
  std::pair<int, fs::path> content_{-1, {}};
};

// A block is digested as read: a file that shrinks or tears once its size was taken from the
// record is refused, never served padded (the kept bytes end in zeros, so zero padding would
// pass the digest) nor with bytes of an earlier read.
TEST(OfflineFilesTest, ABlockCutShortOrTornWhileReadIsRefusedNeverPadded) {
  const std::string kept("kept\0\0\0\0", 8);
  const auto half = [](std::span<std::uint8_t> bytes) { return bytes.first(bytes.size() / 2); };
  struct Case {
    const char* what;
    ContentReads::Read read;
    std::string outcome;
  };
  const Case cases[] = {
      {"cut to its bytes before the zeros",
       [](FileSystem& real, const fs::path& file, int fd, auto bytes, auto offset) {
         fs::resize_file(file, 4);
         return real.read(fd, bytes, offset);
       },
       kUnverifiable},
      {"cut after half of it was read",
       [&](FileSystem& real, const fs::path& file, int fd, auto bytes, auto offset) {
         const std::size_t got = real.read(fd, half(bytes), offset);
         fs::resize_file(file, offset + static_cast<std::int64_t>(got));
         return got;
       },
       kUnverifiable},
      {"a read failing after half of it",
       [&, calls = 0](FileSystem& real, const fs::path&, int fd, auto bytes,
                      auto offset) mutable -> std::size_t {
         if (++calls > 1) throw std::system_error(EIO, std::generic_category());
         return real.read(fd, half(bytes), offset);
       },
       errnoText(EIO)},
      {"handed out one byte a read",
       [](FileSystem& real, const fs::path&, int fd, auto bytes, auto offset) {
         return real.read(fd, bytes.first(1), offset);
       },
       "none"},
  };
  for (const Case& c : cases) {
    OfflineStoreFixture fixture;
    const FileEntry entry = fileEntry("/zeros", "iz", "h1", 8);
    fixture.writer.keepFile(entry, kept, 1);
    // Read whole once first, so bytes of that read would be at hand to a faulty one.
    ASSERT_EQ(textOf(*fixture.store.fragments(entry, kIdentity, 0, 8)->at(0).bytes), kept);

    ContentReads files(c.read);
    const OfflineFiles faulty(fixture.support.path(), fixture.store.metadata(), files);
    Fragments fragments;
    EXPECT_EQ(outcomeOf([&] { fragments = faulty.fragments(entry, kIdentity, 0, 8); }), c.outcome)
        << c.what;
    if (fragments) {
      ASSERT_EQ(fragments->size(), 1u) << c.what;
      EXPECT_EQ(textOf(*fragments->front().bytes), kept) << c.what;
    }
  }
}

TEST(OfflineFilesTest, AFolderRecordWhoseMemberCountDiffersIsNotTrusted) {
  OfflineStoreFixture fixture;
  const FileEntry docs = folderEntry("/docs", "id");
  const FileEntry a = fileEntry("/docs/a", "ia", "h", 3);
  OfflineRecord record{
      .copy = {.entry = docs, .checksum = "c", .fileCount = 2, .totalBytes = 3},
      .directories = {OfflineStoreWriter::listing(docs, {a})},
      .members = std::map<std::string, FileEntry>{{Sha256::hex(a.inode), a}},
  };
  fixture.writer.commit(docs.inode, record, {{Sha256::hex(a.inode), "aaa"}});
  // Its own copy fails: the folder entry, the copies listing and the saved listings.
  EXPECT_EQ(outcomeOf([&] { fixture.store.fragments(docs, kIdentity, 0, 1); }), kUnverifiable);
  EXPECT_EQ(outcomeOf([&] { fixture.store.copies(kIdentity); }), kUnverifiable);
  EXPECT_EQ(outcomeOf([&] { fixture.store.directory(kIdentity, "/docs"); }), kUnverifiable);
  // Its member is found only by searching other copies, where the damaged copy is a miss.
  EXPECT_FALSE(fixture.store.fragments(a, kIdentity, 0, 3).has_value());
}

TEST(OfflineFilesTest, ADamagedCopyOfAnotherItemDoesNotStopHealthyReads) {
  OfflineStoreFixture fixture;
  const FileEntry healthy = fileEntry("/healthy", "ih", "h1", 6);
  fixture.writer.keepFile(healthy, "health", 1);
  const FileEntry docs = folderEntry("/docs", "id");
  const FileEntry member = fileEntry("/docs/m", "im", "h1", 6);
  fixture.writer.keepFolder(docs, {{member, "member"}}, 1,
                            {OfflineStoreWriter::listing(docs, {member})});

  // Another kept file with a corrupt record, and one whose retained revision is corrupt.
  const auto broken = fixture.writer.keepFile(fileEntry("/broken", "ib", "h1", 1), "b", 1);
  testing::writeFile(broken.revisionFolder / "record.json", "{}");
  const auto old = fixture.writer.keepFile(fileEntry("/old", "io", "h1", 1), "o", 1);
  fixture.writer.keepFile(fileEntry("/old", "io", "h2", 1), "p", 2);
  PrivateFiles().writeJson(Json(std::string(64, '0')), old.revisionFolder / "retained.json",
                           PrivateFiles::Durability::durable);

  EXPECT_EQ(textOf(*fixture.store.fragments(healthy, kIdentity, 0, 6)->at(0).bytes), "health");
  EXPECT_EQ(textOf(*fixture.store.fragments(member, kIdentity, 0, 6)->at(0).bytes), "member");
  // A file kept nowhere is not kept: the read goes on down its road.
  EXPECT_FALSE(fixture.store.fragments(fileEntry("/x", "ix", "h1", 1), kIdentity, 0, 1));
  // The damaged file's own copy still fails its own reads, and the copies listing.
  EXPECT_EQ(outcomeOf([&] {
              fixture.store.fragments(fileEntry("/broken", "ib", "h1", 1), kIdentity, 0, 1);
            }),
            kUnverifiable);
  EXPECT_EQ(outcomeOf([&] { fixture.store.copies(kIdentity); }), kUnverifiable);
}

TEST(OfflineFilesTest, OwnCopyFirstThenFolderMembersThenRetainedRevisions) {
  OfflineStoreFixture fixture;
  const FileEntry docs = folderEntry("/docs", "id");
  const FileEntry both = fileEntry("/docs/both", "i1", "h1", 4);
  const FileEntry member = fileEntry("/docs/only", "i2", "h1", 4);
  const FileEntry solo = fileEntry("/solo", "i3", "h1", 4);
  // The same version kept twice, with bytes that tell the two copies apart.
  fixture.writer.keepFile(both, "own!", 1);
  fixture.writer.keepFolder(docs, {{both, "fold"}, {member, "only"}}, 1,
                            {OfflineStoreWriter::listing(docs, {both, member})});
  fixture.writer.keepFile(solo, "solo", 1);
  const auto readText = [&](const FileEntry& entry) {
    const Fragments fragments = fixture.store.fragments(entry, kIdentity, 0, 4);
    return fragments && !fragments->empty() ? textOf(*fragments->at(0).bytes) : "absent";
  };
  EXPECT_EQ(readText(both), "own!");
  EXPECT_EQ(readText(member), "only");
  EXPECT_EQ(readText(docs), "absent");  // a folder has no content
  // A file moved since it was kept is still recognised by its inode.
  EXPECT_EQ(readText(fileEntry("/elsewhere", "i2", "h1", 4)), "only");

  // Kept again after the files changed: the earlier versions are served from the retained
  // revisions, of a folder copy and of a file copy alike.
  const FileEntry memberLater = fileEntry("/docs/only", "i2", "h2", 4);
  const FileEntry soloLater = fileEntry("/solo", "i3", "h2", 4);
  fixture.writer.keepFolder(docs, {{memberLater, "ONLY"}}, 2,
                            {OfflineStoreWriter::listing(docs, {memberLater})});
  fixture.writer.keepFile(soloLater, "SOLO", 2);
  EXPECT_EQ(readText(member), "only");
  EXPECT_EQ(readText(memberLater), "ONLY");
  EXPECT_EQ(readText(solo), "solo");
  EXPECT_EQ(readText(soloLater), "SOLO");
  EXPECT_EQ(readText(fileEntry("/docs/only", "i2", "h3", 4)), "absent");
}

TEST(OfflineFilesTest, DirectoryServesTheNewestSavedListingOfThatExactPath) {
  OfflineStoreFixture fixture;
  const FileEntry cafe = folderEntry("/caf\u00e9", "ic");
  const FileEntry a = fileEntry("/a", "ia", "h", 1);
  const FileEntry b = fileEntry("/b", "ib", "h", 1);
  OfflineDirectory olderRoot{kRoot, {a}, 1'700'000'000.0};
  OfflineDirectory newerRoot{kRoot, {a, b, cafe}, 1'700'000'500.0};
  fixture.writer.keepFile(a, "a", 100, {olderRoot});
  fixture.writer.keepFile(b, "b", 200, {newerRoot});
  fixture.writer.keepFolder(cafe, {}, 50, {olderRoot, OfflineStoreWriter::listing(cafe)});

  const auto root = fixture.store.directory(kIdentity, "/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->children, newerRoot.children);
  EXPECT_EQ(root->observedAt, newerRoot.observedAt);

  // Only the older copy saved this folder; an empty kept folder lists as empty, not as absent.
  const auto decomposed = fixture.store.directory(kIdentity, "/cafe\u0301");
  ASSERT_TRUE(decomposed.has_value());
  EXPECT_TRUE(decomposed->children.empty());
  for (const char* path : {"/CAF\u00c9", "/caf\u00e9/", "/docs"}) {
    EXPECT_FALSE(fixture.store.directory(kIdentity, path).has_value()) << path;
  }
  EXPECT_FALSE(fixture.store.directory(testing::kOtherIdentity, "/").has_value());

  // Once the decomposed twin is a folder kept of its own, it lists its own children, though the
  // composed one was saved later.
  const FileEntry twin = folderEntry("/cafe\u0301", "it");
  const FileEntry inTwin = fileEntry("/cafe\u0301/t", "itt", "h", 1);
  fixture.writer.keepFolder(twin, {{inTwin, "t"}}, 10,
                            {OfflineStoreWriter::listing(twin, {inTwin})});
  const auto own = fixture.store.directory(kIdentity, "/cafe\u0301");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->children, std::vector<FileEntry>{inTwin});
  const auto composed = fixture.store.directory(kIdentity, "/caf\u00e9");
  ASSERT_TRUE(composed.has_value());
  EXPECT_TRUE(composed->children.empty());
}

TEST(OfflineFilesTest, FoldersAreNamedByTheInodeDigestPerIdentity) {
  const OfflineFiles store("/support");
  EXPECT_EQ(store.folder(kIdentity, "inode-1"), fs::path("/support/OfflineFiles") / kIdentity /
                                                    Sha256::hex(std::string_view("inode-1")));
  EXPECT_EQ(store.folder(kIdentity, "inode-1"), store.folder(kIdentity, "inode-1"));
  EXPECT_NE(store.folder(kIdentity, "inode-1"), store.folder(testing::kOtherIdentity, "inode-1"));
  // Copies of the value share one metadata cache.
  const OfflineFiles copy = store;
  EXPECT_EQ(copy.metadata(), store.metadata());
}

// Keeping a new revision of a kept file runs with the n-th file call of each kind failing, for
// n = 1, 2, ... until none does. After each run a store on the real file system lists the copy
// whole, the old revision or the new one, and serves its bytes verified.
TEST(OfflineFilesTest, EveryFailingFileCallLeavesTheStoreWhole) {
  using Call = testing::FaultInjectingFileSystem::Call;
  const FileEntry v1 = fileEntry("/a", "ia", "h1", 6);
  const FileEntry v2 = fileEntry("/a", "ia", "h2", 9);
  const std::string old = OfflineStoreWriter::pattern(6);
  const std::string fresh = OfflineStoreWriter::pattern(9, 1);
  for (const Call call : {Call::open, Call::read, Call::write, Call::sync, Call::rename,
                          Call::mkdir, Call::stat, Call::chmod, Call::lock}) {
    OfflineStoreFixture fixture;
    fixture.writer.keepFile(v1, old, 1);
    testing::FaultInjectingFileSystem files;
    OfflineStoreWriter faulty(OfflineFiles(fixture.support.path(), fixture.store.metadata(), files),
                              kIdentity);
    int injected = 0;
    bool fired = true;
    for (int nth = 1; fired; ++nth) {
      ASSERT_LT(nth, 100) << "the fault keeps firing";
      files.arm(call, nth, EIO);
      try {
        faulty.keepFile(v2, fresh, 2);
      } catch (const std::exception&) {
        // Where it stopped does not matter; what it left does.
      }
      fired = files.fired();
      files.disarm();
      if (fired) ++injected;

      const OfflineFiles reopened(fixture.support.path());
      const std::vector<OfflineCopy> copies = reopened.copies(kIdentity);
      ASSERT_EQ(copies.size(), 1u) << static_cast<int>(call) << " " << nth;
      const bool renewed = copies[0].entry == v2;
      EXPECT_TRUE(renewed || copies[0].entry == v1);
      const FileEntry& kept = renewed ? v2 : v1;
      const Fragments bytes = reopened.fragments(kept, kIdentity, 0, kept.size);
      ASSERT_TRUE(bytes && bytes->size() == 1u);
      EXPECT_EQ(textOf(*bytes->front().bytes), renewed ? fresh : old);
    }
    EXPECT_GT(injected, 0) << static_cast<int>(call);
  }
}

TEST(OfflineFilesTest, SyncDirectoryFlushesRealFoldersOnly) {
  testing::TemporaryDirectory root;
  EXPECT_NO_THROW(OfflineFiles::syncDirectory(root.path()));
  testing::writeFile(root / "file", "x");
  fs::create_directory_symlink(root.path(), root / "link");
  for (const fs::path& path : {root / "missing", root / "file", root / "link"}) {
    EXPECT_EQ(outcomeOf([&] { OfflineFiles::syncDirectory(path); }), errnoText(EIO)) << path;
  }
}

TEST(OfflineFilesTest, OpenRefusesFilesThatAreNotPrivate) {
  testing::TemporaryDirectory root;
  const fs::path created = root / "content";
  EXPECT_TRUE(OfflineFiles::open(created, true).valid());
  EXPECT_EQ(testing::modeOf(created), 0600u);
  EXPECT_EQ(outcomeOf([&] { OfflineFiles::open(created, true); }), errnoText(EEXIST));
  EXPECT_TRUE(OfflineFiles::open(created, false).valid());

  testing::writeFile(root / "shared", "x", 0640);
  testing::writeFile(root / "foreign", "x");
  testing::giveToNobody(root / "foreign");
  fs::create_symlink(created, root / "link");
  EXPECT_EQ(outcomeOf([&] { OfflineFiles::open(root / "shared", false); }), errnoText(EACCES));
  EXPECT_EQ(outcomeOf([&] { OfflineFiles::open(root / "foreign", false); }), errnoText(EACCES));
  EXPECT_EQ(outcomeOf([&] { OfflineFiles::open(root / "link", false); }), errnoText(ELOOP));
  EXPECT_EQ(outcomeOf([&] { OfflineFiles::open(root / "missing", false); }), errnoText(ENOENT));
}

}  // namespace
}  // namespace kessa
