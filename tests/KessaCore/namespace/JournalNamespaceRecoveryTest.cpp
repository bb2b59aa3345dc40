// Conflict plans and keep-both recovery against real journals and the service double: a change
// the service refused because the cloud version moved on is recovered by queuing the local
// version under a new name, and after the replay the service holds both.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KessaCore/client/procedures/FileProcedures.h"
#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/namespace/NamespaceKeepBoth.h"
#include "platform/Sha256.h"
#include "tests/KessaCore/namespace/JournalNamespaceFixture.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Failures.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using Source = JournalNamespace::CopySource;
using Member = JournalConflictPlan::Member;

constexpr std::int64_t kMiB = 1048576;

class JournalNamespaceRecoveryTest : public testing::JournalNamespaceFixture {
 protected:
  JournalNamespace& ns() { return *namespace_; }

  // The raw journal file, for changes behind the journal's back.
  testing::RawDatabase raw() { return testing::RawDatabase(folder() / JournalDatabase::kFileName); }

  // The service changes the file at `path` (its first bytes become `bytes`).
  void changeRemotely(const std::string& path, const std::string& bytes) {
    service().model().writeContent(
        {{"drive", drive_}, {"path", path}, {"expected", *remote(path).head}, {"offset", "0"}},
        bytesOf(bytes));
  }
  // Sends the head, which the service must refuse as stale.
  Uuid refusedHead() {
    const JournalReplay outcome = journal_->replayOne(transport_, 1e10, nullptr);
    EXPECT_EQ(outcome.kind, JournalReplay::Kind::blocked);
    EXPECT_EQ(outcome.status, KessaFailure::kChanged);
    return outcome.id.value_or(Uuid::random());
  }
  // Marks the head blocked with `status` as a refusal would, and returns it.
  Uuid blockHead(std::int64_t status) {
    const std::string id =
        raw().text("SELECT id FROM mutations WHERE state!='committed' ORDER BY seq LIMIT 1");
    raw().exec("UPDATE mutations SET state='blocked', error=" + std::to_string(status) +
               " WHERE id='" + id + "'");
    return *Uuid::parse(id);
  }

  // A recovery file for `entry` holding `bytes` (a folder for a folder entry).
  JournalRecoveryFile recoveryFile(const FileEntry& entry, const Bytes& bytes,
                                   std::optional<std::string> destination) {
    const std::filesystem::path source = files_ / ("r" + std::to_string(++sources_));
    if (entry.isDirectory()) {
      std::filesystem::create_directory(source);
      return {.entry = entry, .source = source, .checksum = "", .destination = destination};
    }
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return {.entry = entry,
            .source = source,
            .checksum = Sha256::hex(bytes),
            .destination = std::move(destination)};
  }
  // A copy of the journal's database in a folder of its own, as recovery keeps one.
  std::filesystem::path journalCopy() {
    const std::filesystem::path copy = files_ / ("Journal" + std::to_string(++sources_));
    std::filesystem::create_directory(copy);
    journal_->exclusive(
        [&](HeldJournal& held) { held.database().backup(copy / JournalDatabase::kFileName); });
    return copy;
  }
  // The service's entries at the plan's paths, skipping those it does not hold.
  std::vector<FileEntry> cloudEntries(const JournalConflictPlan& plan) {
    std::vector<FileEntry> entries;
    for (const std::string& path : plan.paths) {
      const auto found = testing::failureOf(
          [&] { entries.push_back(client_->call(FileProcedures::statPath(drive_, path))); });
      if (found && found->status() != KessaFailure::kNotFound) throw *found;
    }
    return entries;
  }
  testing::TemporaryDirectory files_;
  int sources_ = 0;
};

// Both with a journal copy (a clone of the cloud version and the file's own writes) and without
// one (the whole local version, in 1 MiB writes).
class KeepBothTest : public JournalNamespaceRecoveryTest,
                     public ::testing::WithParamInterface<bool> {};

TEST_P(KeepBothTest, ARefusedWriteEndsWithBothVersionsOnTheService) {
  const bool withCopy = GetParam();
  const Bytes cloud = testing::pattern(0, kMiB + 100);
  service().model().addFile(drive_, "/doc.bin", cloud);
  service().model().addFile(drive_, "/other.txt", bytesOf("other"));
  ASSERT_TRUE(browse("/"));
  const FileEntry local =
      ns().localWrite(ns().localEntry("/doc.bin").inode, 1000, bytesOf("LOCAL"));
  changeRemotely("/doc.bin", "CLOUD");
  const Uuid blocked = refusedHead();

  const Source source = withCopy ? Source::journalCopy : Source::recoveryFiles;
  const JournalConflictPlan plan = ns().conflictPlan(blocked, source);
  const std::vector<Member> members{
      Member{.entry = local, .deleted = false, .changed = true, .listed = false}};
  EXPECT_EQ(plan.members, members);
  EXPECT_EQ(plan.mutations, std::vector<Uuid>{blocked});
  EXPECT_EQ(plan.paths, std::vector<std::string>{"/doc.bin"});
  EXPECT_EQ(ns().conflictPlan(blocked, source), plan);

  Bytes saved = cloud;
  std::copy_n("LOCAL", 5, saved.begin() + 1000);
  const std::vector<JournalRecoveryFile> files{recoveryFile(local, saved, "/doc (local).bin")};
  const auto copy = withCopy ? std::optional(journalCopy()) : std::nullopt;
  const std::vector<FileEntry> copies =
      ns().keepBoth(blocked, plan, files, cloudEntries(plan), copy);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].path, "/doc (local).bin");
  EXPECT_EQ(copies[0].size, kMiB + 100);
  EXPECT_EQ(ns().localEntry("/doc.bin").head, remote("/doc.bin").head);
  EXPECT_EQ(pendingCommands(), withCopy ? "clone:0 write:5 metadata:0"
                                        : "create:0 write:1048576 write:100 metadata:0");

  replayUntilIdle();
  Bytes changed = cloud;
  std::copy_n("CLOUD", 5, changed.begin());
  EXPECT_EQ(serviceBytes("/doc.bin"), textOf(changed));
  EXPECT_EQ(serviceBytes("/doc (local).bin"), textOf(saved));
  EXPECT_EQ(serviceBytes("/other.txt"), "other");
  EXPECT_EQ(ns().localEntry("/doc (local).bin").head, remote("/doc (local).bin").head);
}

INSTANTIATE_TEST_SUITE_P(JournalCopy, KeepBothTest, ::testing::Bool());

TEST_F(JournalNamespaceRecoveryTest, RefusalsLeaveTheJournalByteIdentical) {
  service().model().addFile(drive_, "/doc.txt", bytesOf("cloud text"));
  service().model().addFile(drive_, "/taken.txt", bytesOf("t"));
  ASSERT_TRUE(browse("/"));
  const FileEntry local = ns().localWrite(ns().localEntry("/doc.txt").inode, 0, bytesOf("LOCAL"));
  changeRemotely("/doc.txt", "CLOUD");
  const Uuid blocked = refusedHead();
  const JournalConflictPlan plan = ns().conflictPlan(blocked, Source::recoveryFiles);
  const Bytes saved = bytesOf("LOCAL text");

  const auto refusal = [&](std::vector<JournalRecoveryFile> files,
                           std::optional<std::filesystem::path> copy = std::nullopt) {
    const std::string before = tables();
    const std::string ending =
        testing::endingOf([&] { ns().keepBoth(blocked, plan, files, cloudEntries(plan), copy); });
    EXPECT_EQ(tables(), before) << ending;
    return ending;
  };
  JournalRecoveryFile oneByteChanged = recoveryFile(local, saved, "/doc copy.txt");
  std::ofstream(oneByteChanged.source, std::ios::binary | std::ios::in).write("l", 1);
  EXPECT_EQ(refusal({oneByteChanged}),
            "422 The recovery file changed. Your original upload queue is preserved.");
  EXPECT_EQ(refusal({recoveryFile(local, bytesOf("LOCAL text!"), "/doc copy.txt")}),
            std::string("422 ") + NamespaceStore::kIntegrity);
  EXPECT_EQ(refusal({recoveryFile(local, saved, std::nullopt)}),
            std::string("422 ") + NamespaceStore::kIntegrity);
  EXPECT_EQ(refusal({}), std::string("422 ") + NamespaceStore::kIntegrity);
  EXPECT_EQ(refusal({recoveryFile(local, saved, "/taken.txt")}),
            "409 The recovered filename already exists. Try again.");
  JournalRecoveryFile missing = recoveryFile(local, saved, "/doc copy.txt");
  missing.source = files_ / "nothing here";
  EXPECT_EQ(refusal({missing}),
            "422 The recovery file could not be opened. Your original changes are preserved.");
  // The disk failing the recovery file's open, its facts or a read of its bytes.
  using Call = testing::FaultInjectingFileSystem::Call;
  const std::pair<Call, std::string> diskFaults[] = {
      {Call::open,
       "422 The recovery file could not be opened. Your original changes are preserved."},
      {Call::stat, std::string("422 ") + NamespaceStore::kIntegrity},
      {Call::read, "errno EIO"},
  };
  for (const auto& [call, ending] : diskFaults) {
    const JournalRecoveryFile file = recoveryFile(local, saved, "/doc copy.txt");
    fileSystem_.arm(call, 1, EIO);
    EXPECT_EQ(refusal({file}), ending);
    EXPECT_TRUE(fileSystem_.fired()) << ending;
    fileSystem_.disarm();
  }

  // A journal copy of another account is refused before anything changes.
  const std::filesystem::path foreign = files_ / "Foreign";
  MutationJournal::openWriter(foreign, std::string(64, 'f'), drive_, MutationJournal::kDriveQuotas)
      ->close();
  EXPECT_EQ(refusal({recoveryFile(local, saved, "/doc copy.txt")}, foreign),
            std::string("409 ") + JournalInspector::kForeignJournal);

  // Another change saved to the file after planning makes the plan stale.
  ns().localWrite(local.inode, 10, bytesOf("!"));
  EXPECT_EQ(refusal({recoveryFile(local, saved, "/doc copy.txt")}),
            "412 The local files changed. Recover them again.");
}

TEST_F(JournalNamespaceRecoveryTest, OnlyTheQueueHeadBlockedByAConflictCanBePlanned) {
  ASSERT_TRUE(browse("/"));
  const FileEntry first = ns().localCreate("/a", false);
  const FileEntry second = ns().localCreate("/b", false);
  EXPECT_KESSA_FAILURE(ns().conflictPlan(Uuid::random(), Source::journalCopy), 409,
                       NamespaceConflictPlan::kNotWaiting);
  const Uuid head = *Uuid::parse(first.head->substr(6));
  EXPECT_KESSA_FAILURE(ns().conflictPlan(head, Source::journalCopy), 409,
                       NamespaceConflictPlan::kNotWaiting);  // pending, not blocked
  for (const std::int64_t status : {400, 403, 404, 500, 409, 412}) {
    blockHead(status);
    const auto failure = testing::failureOf([&] { ns().conflictPlan(head, Source::journalCopy); });
    if (status == 409 || status == 412) {
      EXPECT_FALSE(failure) << status;
    } else {
      ASSERT_TRUE(failure) << status;
      EXPECT_EQ(failure->message(), NamespaceConflictPlan::kNotWaiting) << status;
    }
  }
  EXPECT_KESSA_FAILURE(ns().conflictPlan(*Uuid::parse(second.head->substr(6)), Source::journalCopy),
                       409, NamespaceConflictPlan::kNotWaiting);
}

TEST_F(JournalNamespaceRecoveryTest, TheGroupHoldsWhatSharesAPathOrAPendingFolder) {
  service().model().addFile(drive_, "/p", bytesOf("p"));
  service().model().addFile(drive_, "/q", bytesOf("q"));
  ASSERT_TRUE(browse("/"));
  const std::string p = ns().localEntry("/p").inode;
  const std::string q = ns().localEntry("/q").inode;
  // The head: /p goes; then /q takes its path. Unrelated: a new folder with files inside.
  ns().localDelete(p);
  ns().localRename(q, "/p");
  ns().localCreate("/new", true);
  ns().localCreate("/new/a", false);
  const Uuid head = blockHead(412);

  const auto inodesOf = [](const JournalConflictPlan& plan) {
    std::vector<std::string> inodes;
    for (const Member& member : plan.members) inodes.push_back(member.entry.inode);
    return inodes;
  };
  const JournalConflictPlan moved = ns().conflictPlan(head, Source::journalCopy);
  EXPECT_EQ(inodesOf(moved), (std::vector<std::string>{q, p}));  // live first, then deleted
  EXPECT_EQ(moved.paths, (std::vector<std::string>{"/p", "/q"}));
  EXPECT_EQ(moved.mutations.size(), 2u);

  EXPECT_EQ(moved.mutations.size(), 2u);  // the folder's changes stay queued
}

TEST_F(JournalNamespaceRecoveryTest, AFolderCreatedLocallyTakesEverythingBelowIt) {
  ASSERT_TRUE(browse("/"));
  const FileEntry folder = ns().localCreate("/new", true);
  const FileEntry inside = ns().localCreate("/new/a", false);
  ns().localWrite(inside.inode, 0, bytesOf("a"));
  const FileEntry gone = ns().localCreate("/new/gone", false);
  ns().localDelete(gone.inode);
  ns().localWrite(ns().localCreate("/loose", false).inode, 0, bytesOf("l"));
  const Uuid head = blockHead(409);

  const JournalConflictPlan plan = ns().conflictPlan(head, Source::journalCopy);
  std::vector<std::string> inodes;
  for (const Member& member : plan.members) inodes.push_back(member.entry.inode);
  EXPECT_EQ(inodes, (std::vector<std::string>{folder.inode, inside.inode, gone.inode}));
  EXPECT_TRUE(plan.members[2].deleted);
  EXPECT_TRUE(plan.members[2].changed);
  EXPECT_EQ(plan.uploads().size(), 2u);
  EXPECT_EQ(plan.mutations.size(), 5u);  // /loose's two stay queued
  EXPECT_EQ(plan.paths, (std::vector<std::string>{"/new", "/new/a", "/new/gone"}));
}

// A deleted member with a pending change is preserved but not queued again: its recovery file is
// still checked, and the cloud versions of both names come back.
TEST_F(JournalNamespaceRecoveryTest, ADeletedMemberIsCheckedButGetsNoCopy) {
  service().model().addFile(drive_, "/p", bytesOf("ppp"));
  service().model().addFile(drive_, "/q", bytesOf("qq"));
  ASSERT_TRUE(browse("/"));
  const std::string p = ns().localEntry("/p").inode;
  ns().localDelete(p);
  const FileEntry q = ns().localRename(ns().localEntry("/q").inode, "/p");
  const Uuid head = blockHead(412);
  const JournalConflictPlan plan = ns().conflictPlan(head, Source::recoveryFiles);
  ASSERT_EQ(plan.files().size(), 2u);
  ASSERT_EQ(plan.uploads().size(), 1u);
  const FileEntry removed = plan.files()[1].entry;
  EXPECT_EQ(removed.inode, p);

  JournalRecoveryFile changed = recoveryFile(removed, bytesOf("ppp"), std::nullopt);
  std::ofstream(changed.source, std::ios::binary | std::ios::in).write("P", 1);
  const std::string before = tables();
  EXPECT_KESSA_FAILURE(
      ns().keepBoth(head, plan, {recoveryFile(q, bytesOf("qq"), "/q copy"), changed},
                    cloudEntries(plan), std::nullopt),
      422, NamespaceKeepBoth::kFileChanged);
  EXPECT_EQ(tables(), before);
  const std::vector<FileEntry> copies =
      ns().keepBoth(head, plan,
                    {recoveryFile(q, bytesOf("qq"), "/q copy"),
                     recoveryFile(removed, bytesOf("ppp"), std::nullopt)},
                    cloudEntries(plan), std::nullopt);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].path, "/q copy");
  replayUntilIdle();
  EXPECT_EQ(serviceBytes("/p"), "ppp");
  EXPECT_EQ(serviceBytes("/q"), "qq");
  EXPECT_EQ(serviceBytes("/q copy"), "qq");
}

// The room check counts what keep-both will queue: without a journal copy the whole file again
// in 1 MiB writes, with one the file's own writes. Equality fits; a byte or an entry more does
// not, and a plan that fits recovers without running out half-way.
TEST_F(JournalNamespaceRecoveryTest, TheRoomCheckCountsWhatKeepBothWillQueue) {
  ASSERT_TRUE(browse("/"));
  const std::int64_t size = kMiB + 1;
  const Bytes bytes = testing::pattern(0, size);
  const FileEntry file = ns().localCreate("/big", false);
  ns().localWrite(file.inode, 0, bytes);
  ns().localWrite(ns().localCreate("/other", false).inode, 0, bytesOf("0123456789"));
  const Uuid head = blockHead(412);
  // Kept once the group goes: 10 bytes and 2 rows. Queued: the file's bytes, and 2 rows plus
  // its writes (2 in 1 MiB pieces; 1 as it was saved).
  struct Case {
    Source source;
    std::int64_t maxBytes;
    std::int64_t maxEntries;
    bool fits;
  };
  const std::vector<Case> cases = {
      {Source::recoveryFiles, size + 10, 6, true},  {Source::recoveryFiles, size + 9, 6, false},
      {Source::recoveryFiles, size + 10, 5, false}, {Source::journalCopy, size + 10, 5, true},
      {Source::journalCopy, size + 9, 5, false},    {Source::journalCopy, size + 10, 4, false},
  };
  for (const Case& c : cases) {
    reopen({.maxBytes = c.maxBytes, .maxEntries = c.maxEntries, .maxNamespaceBytes = 64 << 20});
    const auto failure = testing::failureOf([&] { ns().conflictPlan(head, c.source); });
    EXPECT_EQ(!failure, c.fits) << c.maxBytes << " " << c.maxEntries;
    if (failure) {
      EXPECT_EQ(failure->message(), NamespaceConflictPlan::kNoRoom);
    }
  }

  reopen({.maxBytes = size + 10, .maxEntries = 6, .maxNamespaceBytes = 64 << 20});
  const JournalConflictPlan plan = ns().conflictPlan(head, Source::recoveryFiles);
  const FileEntry saved = ns().localEntry("/big");
  ns().keepBoth(head, plan, {recoveryFile(saved, bytes, "/big copy")}, {}, std::nullopt);
  EXPECT_EQ(pendingCommands(), "create:0 write:10 create:0 write:1048576 write:1 metadata:0");
}

// A folder of the group whose children were never loaded is loaded from the service first; its
// copy comes before the copies inside it, and a folder's recorded size is no file size.
TEST_F(JournalNamespaceRecoveryTest, AnUnloadedFolderIsCompletedAndCopiedBeforeItsChildren) {
  service().model().addFolder(drive_, "/F");
  service().model().addFile(drive_, "/F/x", bytesOf("xx"));
  ASSERT_TRUE(browse("/"));
  FileEntry sized = remote("/F");
  sized.size = 4096;  // as some services report a folder
  ASSERT_TRUE(ns().remember({sized}, std::nullopt));
  const FileEntry moved = ns().localRename(ns().localEntry("/F").inode, "/G");
  const Uuid head = blockHead(412);
  const JournalConflictPlan unloaded = ns().conflictPlan(head, Source::journalCopy);
  ASSERT_EQ(unloaded.unloadedDirectories(), std::vector<FileEntry>{moved});
  EXPECT_KESSA_FAILURE(ns().keepBoth(head, unloaded, {recoveryFile(moved, {}, "/G copy")},
                                     cloudEntries(unloaded), journalCopy()),
                       409, NamespaceKeepBoth::kLoadFolderFirst);

  const JournalDirectorySnapshot listing =
      client_->call(FileProcedures::directorySnapshot(drive_, remote("/F").inode));
  // A listing that does not fit its folder changes nothing.
  const std::string before = tables();
  for (int damage = 0; damage < 3; ++damage) {
    JournalDirectorySnapshot damaged = listing;
    if (damage == 0) damaged.entries[0].path = "/elsewhere/x";
    if (damage == 1) damaged.entries.push_back(damaged.entries[0]);
    if (damage == 2) damaged.directory.inode = remote("/F/x").inode;
    EXPECT_KESSA_FAILURE(ns().completeRecoveryDirectory(moved, damaged), 422,
                         NamespaceStore::kIntegrity);
  }
  EXPECT_EQ(tables(), before);
  ns().completeRecoveryDirectory(moved, listing);
  const std::int64_t generation = ns().namespaceGeneration();
  ns().completeRecoveryDirectory(  // a listed folder changes nothing
      ns().localEntry("/G"),
      client_->call(FileProcedures::directorySnapshot(drive_, remote("/F").inode)));
  EXPECT_EQ(ns().namespaceGeneration(), generation);

  const JournalConflictPlan plan = ns().conflictPlan(head, Source::journalCopy);
  ASSERT_EQ(plan.members.size(), 2u);
  EXPECT_TRUE(plan.unloadedDirectories().empty());
  EXPECT_EQ(plan.paths, (std::vector<std::string>{"/F", "/F/x", "/G", "/G/x"}));
  const FileEntry child = plan.members[1].entry;
  EXPECT_EQ(child.path, "/G/x");
  const std::vector<FileEntry> copies =
      ns().keepBoth(head, plan,
                    {recoveryFile(plan.members[0].entry, {}, "/G copy"),
                     recoveryFile(child, bytesOf("xx"), "/G copy/x")},
                    cloudEntries(plan), journalCopy());
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].path, "/G copy");
  EXPECT_EQ(copies[1].path, "/G copy/x");
  EXPECT_EQ(ns().localEntry("/F/x").inode, child.inode);  // the cloud tree is back

  replayUntilIdle();
  EXPECT_EQ(serviceBytes("/F/x"), "xx");
  EXPECT_EQ(serviceBytes("/G copy/x"), "xx");
  EXPECT_EQ(remote("/G copy").kind, "directory");
}

}  // namespace
}  // namespace kessa
