#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/namespace/NamespaceOperations.h"
#include "KessaCore/namespace/NamespaceReadPlan.h"
#include "tests/KessaCore/namespace/JournalNamespaceFixture.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

using Plan = NamespaceReadPlan;
using Kind = NamespaceReadPlan::Piece::Kind;

// The file as the user saved it, byte for byte, and which bytes are still the service's own:
// those never written over nor cut off since the base was listed.
struct ReferenceFile {
  Bytes bytes;
  std::vector<bool> untouched;

  void write(std::int64_t offset, const Bytes& data) {
    const std::size_t end = static_cast<std::size_t>(offset) + data.size();
    if (bytes.size() < end) {
      bytes.resize(end, 0);
      untouched.resize(end, false);
    }
    std::copy(data.begin(), data.end(), bytes.begin() + offset);
    std::fill(untouched.begin() + offset, untouched.begin() + static_cast<std::ptrdiff_t>(end),
              false);
  }
  void truncate(std::int64_t length) {
    bytes.resize(static_cast<std::size_t>(length), 0);
    untouched.resize(static_cast<std::size_t>(length), false);
  }
  Bytes range(std::int64_t offset, std::int64_t length) const {
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    if (offset >= size) return {};
    const std::int64_t end = std::min(size, offset + length);
    return Bytes(bytes.begin() + offset, bytes.begin() + end);
  }
};

class JournalNamespaceReadTest : public testing::JournalNamespaceFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(browse("/")); }
  JournalNamespace& ns() { return *namespace_; }

  // A file of `size` pattern bytes on the service, listed into the namespace.
  FileEntry remoteFile(const std::string& path, std::int64_t size) {
    service().model().addFile(drive_, path, testing::pattern(0, size));
    EXPECT_TRUE(browse("/"));
    return ns().localEntry(path);
  }
  // The ranges of the content reads the service received since its log was cleared.
  std::vector<std::pair<std::int64_t, std::int64_t>> contentReads() {
    std::vector<std::pair<std::int64_t, std::int64_t>> reads;
    for (const testing::RecordedRequest& request : service().log().all()) {
      if (request.method != "GET" || request.path != "/v1/content") continue;
      const auto query = request.query();
      reads.emplace_back(std::stoll(query.at("offset")), std::stoll(query.at("length")));
    }
    return reads;
  }
  Bytes read(const std::string& inode, std::int64_t offset, std::int64_t length) {
    return ns().localBytes(inode, offset, length, *client_);
  }
};

// Random writes and truncations over a remote base (gaps past the end, shrinks then growth)
// against the reference file: every random range reads as the reference says, the service is
// asked only for base bytes never overwritten, and after the replay it holds the same bytes.
TEST_F(JournalNamespaceReadTest, RandomChangesReadAsTheReferenceAndFetchOnlyUntouchedBase) {
  constexpr std::int64_t kBaseSize = 150'000;
  for (const unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    const std::string path = "/file-" + std::to_string(seed);
    const FileEntry file = remoteFile(path, kBaseSize);
    ReferenceFile reference{testing::pattern(0, kBaseSize),
                            std::vector<bool>(static_cast<std::size_t>(kBaseSize), true)};
    std::mt19937_64 random(seed);
    const auto uniform = [&](std::int64_t low, std::int64_t high) {
      return std::uniform_int_distribution<std::int64_t>(low, high)(random);
    };
    for (int step = 0; step < 30; ++step) {
      const std::int64_t size = static_cast<std::int64_t>(reference.bytes.size());
      if (uniform(0, 5) == 0) {
        const std::int64_t length = uniform(0, size * 3 / 2 + 1000);
        ns().localTruncate(file.inode, length);
        reference.truncate(length);
      } else {
        const std::int64_t offset = uniform(0, size + 5000);
        const Bytes data =
            testing::pattern(offset, uniform(1, 4000), static_cast<std::uint8_t>(step + 1));
        ns().localWrite(file.inode, offset, data);
        reference.write(offset, data);
      }
      for (int probe = 0; probe < 3; ++probe) {
        const std::int64_t offset = uniform(0, static_cast<std::int64_t>(reference.bytes.size()));
        const std::int64_t length = uniform(0, 80'000);
        service().clearLog();
        ASSERT_EQ(read(file.inode, offset, length), reference.range(offset, length))
            << "step " << step << " read " << offset << "+" << length;
        for (const auto& [start, count] : contentReads()) {
          for (std::int64_t at = start; at < start + count; ++at) {
            ASSERT_TRUE(reference.untouched.at(static_cast<std::size_t>(at)))
                << "fetched byte " << at << " was saved locally";
          }
        }
      }
    }
    const FileEntry saved = ns().localEntry(path);
    ASSERT_EQ(saved.size, static_cast<std::int64_t>(reference.bytes.size()));
    // Every byte once, so the whole-file plan's base ranges are all in the memory cache.
    ASSERT_EQ(read(file.inode, 0, saved.size), reference.bytes);
    service().clearLog();
    EXPECT_EQ(ns().cachedLocalBytes(saved, *client_), reference.bytes);
    EXPECT_TRUE(service().log().all().empty());

    replayUntilIdle();
    const FileEntry uploaded = remote(path);
    EXPECT_EQ(client_->readRanges(uploaded, 0, uploaded.size, false), reference.bytes);
  }
}

TEST_F(JournalNamespaceReadTest, ACachedReadWithAMissingBaseRangeGivesNothingAndAsksNobody) {
  const FileEntry file = remoteFile("/f", 10'000);
  const FileEntry saved = ns().localWrite(file.inode, 100, bytesOf("local"));
  std::unique_ptr<KessaClient> cold = harness_.client();
  service().clearLog();
  EXPECT_EQ(ns().cachedLocalBytes(saved, *cold), std::nullopt);
  EXPECT_TRUE(service().log().all().empty());
  // A file with no base needs no cache at all.
  const FileEntry local = ns().localCreate("/new", false);
  const FileEntry written = ns().localWrite(local.inode, 3, bytesOf("xy"));
  EXPECT_EQ(ns().cachedLocalBytes(written, *cold), Bytes({0, 0, 0, 'x', 'y'}));
  EXPECT_TRUE(service().log().all().empty());
}

TEST_F(JournalNamespaceReadTest, ACachedReadRefusesAnEntryTheFileNoLongerShows) {
  const FileEntry local = ns().localCreate("/f", false);
  const FileEntry first = ns().localWrite(local.inode, 0, bytesOf("one"));
  ns().localWrite(local.inode, 0, bytesOf("two"));
  EXPECT_KESSA_FAILURE(ns().cachedLocalBytes(first, *client_), 412, Plan::kChanged);
  ns().localDelete(local.inode);
  FileEntry deleted = ns().localEntry(local.inode, true);
  EXPECT_KESSA_FAILURE(ns().cachedLocalBytes(deleted, *client_), 404, NamespaceStore::kNotFound);
  // A read by inode alone still finds the deleted file.
  EXPECT_EQ(read(local.inode, 0, 10), bytesOf("two"));
}

TEST_F(JournalNamespaceReadTest, RangesAndKindsAreChecked) {
  const FileEntry local = ns().localCreate("/f", false);
  ns().localTruncate(local.inode, Plan::kMaximumLength + 10);
  const FileEntry folder = ns().localCreate("/d", true);
  const std::string range = std::string("400 ") + Plan::kInvalidRange;
  struct Case {
    std::string inode;
    std::int64_t offset;
    std::int64_t length;
    std::string ending;
  };
  const Case cases[] = {
      {local.inode, 0, Plan::kMaximumLength, "ok"},
      {local.inode, 0, Plan::kMaximumLength + 1, range},
      {local.inode, 0, -1, range},
      {local.inode, -1, 1, range},
      {local.inode, std::numeric_limits<std::int64_t>::max() - 5, 10, range},
      {folder.inode, 0, 1, std::string("400 ") + Plan::kDirectory},
      {"no-such-inode", 0, 1, std::string("404 ") + NamespaceStore::kNotFound},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.offset);
    EXPECT_EQ(testing::endingOf([&] { read(item.inode, item.offset, item.length); }), item.ending);
  }
  const FileEntry big = ns().localEntry("/f");
  EXPECT_KESSA_FAILURE(ns().cachedLocalBytes(big, *client_), 400, Plan::kInvalidRange);
}

TEST_F(JournalNamespaceReadTest, ReadsAtOrPastTheEndReturnNothingAndSendNothing) {
  const FileEntry file = remoteFile("/f", 1000);
  service().clearLog();
  EXPECT_TRUE(read(file.inode, 1000, 10).empty());
  EXPECT_TRUE(read(file.inode, 5000, 10).empty());
  EXPECT_TRUE(read(file.inode, 10, 0).empty());
  EXPECT_TRUE(contentReads().empty());
}

// A file read before it was changed has its base under the read in the caches: one lookup
// serves every base range and nothing is fetched; a cold client fetches the base ranges alone.
TEST_F(JournalNamespaceReadTest, ABaseReadBeforeTheChangeServesTheRangesAroundIt) {
  const FileEntry file = remoteFile("/f", 10'000);
  ASSERT_EQ(read(file.inode, 0, 10'000), testing::pattern(0, 10'000));
  ns().localWrite(file.inode, 5000, bytesOf("xy"));
  Bytes expected = testing::pattern(0, 10'000);
  expected[5000] = 'x';
  expected[5001] = 'y';
  service().clearLog();
  EXPECT_EQ(read(file.inode, 0, 10'000), expected);
  EXPECT_TRUE(contentReads().empty());
  std::unique_ptr<KessaClient> cold = harness_.client();
  EXPECT_EQ(ns().localBytes(file.inode, 0, 10'000, *cold), expected);
  EXPECT_EQ(contentReads(),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 5000}, {5002, 4998}}));
}

TEST_F(JournalNamespaceReadTest, AShrinkThenGrowReadsZerosWhereTheOldTailWas) {
  const FileEntry file = remoteFile("/f", 1000);
  ns().localTruncate(file.inode, 100);
  ns().localTruncate(file.inode, 300);
  Bytes expected = testing::pattern(0, 100);
  expected.resize(300, 0);
  service().clearLog();
  EXPECT_EQ(read(file.inode, 0, 1000), expected);
  EXPECT_EQ(contentReads(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 100}}));
}

TEST_F(JournalNamespaceReadTest, TheNewestLinkMustBeTheNodesLastChange) {
  const FileEntry local = ns().localCreate("/f", false);
  ns().localWrite(local.inode, 0, bytesOf("abc"));
  testing::RawDatabase raw(folder() / JournalDatabase::kFileName);
  ASSERT_EQ(raw.exec("DELETE FROM fs_links WHERE id=(SELECT id FROM mutations ORDER BY seq DESC "
                     "LIMIT 1)"),
            SQLITE_OK);
  EXPECT_KESSA_FAILURE(read(local.inode, 0, 3), 422, NamespaceStore::kIntegrity);
}

// Reads keep the links they verified only while the journal is unchanged: a link damaged after
// two reads, through the journal's own connection or another one, fails the next read; mended,
// the file reads again.
TEST_F(JournalNamespaceReadTest, ReadsAfterAChangeSeeTheLinksAsTheyAreNow) {
  // Digests are lowercase hexadecimal: upper case no longer names the record.
  static constexpr JournalSql kDamage = "UPDATE fs_links SET digest=upper(digest)";
  const std::vector<std::pair<const char*, std::function<void()>>> damages = {
      {"own connection",
       [&] { journal_->exclusive([](HeldJournal& held) { held.database().query(kDamage); }); }},
      {"another connection",
       [&] {
         testing::RawDatabase raw(folder() / JournalDatabase::kFileName);
         ASSERT_EQ(raw.exec(kDamage.text()), SQLITE_OK);
       }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    const FileEntry file = remoteFile(std::string("/") + name, 1000);
    ns().localWrite(file.inode, 10, bytesOf("ab"));
    Bytes expected = testing::pattern(0, 1000);
    expected[10] = 'a';
    expected[11] = 'b';
    ASSERT_EQ(read(file.inode, 0, 1000), expected);
    ASSERT_EQ(read(file.inode, 0, 1000), expected);
    damage();
    EXPECT_KESSA_FAILURE(read(file.inode, 0, 1000), 422, NamespaceStore::kIntegrity);
    journal_->exclusive([](HeldJournal& held) {
      held.database().query("UPDATE fs_links SET digest=lower(digest)");
    });
    EXPECT_EQ(read(file.inode, 0, 1000), expected);
  }
}

// A commit between two reads removes a link and moves the base: the next read sees the tree as
// it is now and still gives the bytes as saved.
TEST_F(JournalNamespaceReadTest, ACommitBetweenReadsLeavesTheBytesAsSaved) {
  const FileEntry file = remoteFile("/f", 1000);
  ns().localWrite(file.inode, 0, bytesOf("one"));
  ns().localWrite(file.inode, 500, bytesOf("two"));
  Bytes expected = testing::pattern(0, 1000);
  std::copy_n("one", 3, expected.begin());
  std::copy_n("two", 3, expected.begin() + 500);
  ASSERT_EQ(read(file.inode, 0, 1000), expected);
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(journal_->replayOne(transport_, 1e10, nullptr).kind, JournalReplay::Kind::committed);
    EXPECT_EQ(read(file.inode, 0, 1000), expected);
  }
}

// A restore changes content to a version the plan cannot see: the read and the history refuse
// it rather than pass over it.
TEST_F(JournalNamespaceReadTest, APendingRestoreChangeFailsTheReadAndTheHistory) {
  const FileEntry file = remoteFile("/f", 100);
  journal_->exclusive([&](HeldJournal& held) {
    JournalTransaction transaction(held.database(), JournalTransaction::Mode::immediate);
    NamespaceStore store(held.database(), held.drive(), held.maxNamespaceBytes());
    NamespaceNode node = store.require(file.inode, false);
    NamespaceOperations(held, store, clock_)
        .append(JournalCommand::Restore{"/f", node.version(), "v-older"}, node, {});
    store.save(node);
    transaction.commit();
  });
  EXPECT_KESSA_FAILURE(read(file.inode, 0, 10), 422, NamespaceStore::kIntegrity);
  EXPECT_KESSA_FAILURE(ns().fileHistory(file), 422, NamespaceStore::kIntegrity);
}

// The overlay of one range on a list of pieces, in the cases that decide a read.
TEST(NamespaceReadPlanTest, ReplaceCutsAndKeepsKinds) {
  using Piece = Plan::Piece;
  std::vector<Piece> pieces{{0, 10, Kind::base, {}}};
  Plan::replace(pieces, 5, 5, Kind::zero);
  EXPECT_EQ(pieces, (std::vector<Piece>{{0, 10, Kind::base, {}}}));
  Plan::replace(pieces, 2, 6, Kind::data, bytesOf("abcd"));
  EXPECT_EQ(pieces, (std::vector<Piece>{{0, 2, Kind::base, {}},
                                        {2, 6, Kind::data, bytesOf("abcd")},
                                        {6, 10, Kind::base, {}}}));
  // A later write wins where it overlaps; the earlier one shows outside it.
  Plan::replace(pieces, 4, 8, Kind::data, bytesOf("WXYZ"));
  EXPECT_EQ(pieces, (std::vector<Piece>{{0, 2, Kind::base, {}},
                                        {2, 4, Kind::data, bytesOf("ab")},
                                        {4, 6, Kind::data, bytesOf("WX")},
                                        {6, 8, Kind::data, bytesOf("YZ")},
                                        {8, 10, Kind::base, {}}}));
  // Nothing is added outside the read.
  Plan::replace(pieces, 9, 20, Kind::zero);
  EXPECT_EQ(pieces.back(), (Piece{9, 10, Kind::zero, {}}));
  EXPECT_EQ(pieces.size(), 6u);
}

}  // namespace
}  // namespace kessa
