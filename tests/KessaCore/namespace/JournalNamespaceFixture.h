// A drive on the service double with its write journal and namespace, a client and the
// service's journal transport: the parts the namespace's operation, receipt and end-to-end tests
// share. One thread sets it up.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/namespace/JournalNamespace.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/ServiceHarness.h"

namespace kessa::testing {

class JournalNamespaceFixture : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return harness_.folder() / "write-journal"; }
  TestService& service() { return harness_.service(); }

  // Reopens the journal with other quotas; the namespace follows.
  void reopen(MutationJournal::Quotas quotas = MutationJournal::kDriveQuotas) {
    namespace_.reset();
    journal_.reset();
    journal_ = MutationJournal::openWriter(folder(), identity_, drive_, quotas);
    namespace_ = std::make_unique<JournalNamespace>(*journal_, clock_, nullptr, fileSystem_);
  }

  // The service's entry at `path`.
  FileEntry remote(const std::string& path) {
    return FileEntry::fromJson(service().model().entry(drive_, path));
  }
  // Lists the service's folder `path` into the namespace, as the journal drive does.
  bool browse(const std::string& path) {
    return namespace_->remember(client_->files(drive_, path, "", false), remote(path));
  }

  // Replays the queue until it is idle; every change must commit.
  void replayUntilIdle() {
    for (int step = 0; step < 1000; ++step) {
      const JournalReplay outcome = journal_->replayOne(transport_, 1e10, nullptr);
      if (outcome.kind == JournalReplay::Kind::idle) return;
      ASSERT_EQ(outcome.kind, JournalReplay::Kind::committed) << "step " << step;
    }
    FAIL() << "the queue never became idle";
  }

  // The service's bytes of the file at `path`, read in 8 MiB requests.
  std::string serviceBytes(const std::string& path) {
    const FileEntry entry = remote(path);
    std::string bytes;
    constexpr std::int64_t kEightMiB = 8388608;
    for (std::int64_t offset = 0; offset < entry.size; offset += kEightMiB) {
      bytes += textOf(
          client_->readRanges(entry, offset, std::min(kEightMiB, entry.size - offset), false));
    }
    return bytes;
  }
  // The commands of the pending rows in queue order, one text: kind and payload length (a
  // staged payload's as its reference gives it).
  std::string pendingCommands() {
    return RawDatabase(folder() / JournalDatabase::kFileName)
        .text(
            "SELECT group_concat(x, ' ') FROM (SELECT substr(command, 3, instr(substr(command, 3), "
            "'\"') - 1)||':'||CASE WHEN typeof(payload)='text' THEN CAST(substr(payload,45,20) AS "
            "INTEGER) ELSE length(payload) END x FROM mutations WHERE state!='committed' ORDER BY "
            "seq)");
  }

  // Every cell of the queue and of the namespace's tables, as one text: equal texts mean
  // byte-identical tables.
  std::string tables() {
    RawDatabase raw(folder() / JournalDatabase::kFileName);
    return raw.text(
        "SELECT group_concat(x, char(10)) FROM ("
        "SELECT quote(seq)||quote(id)||quote(command)||quote(payload)||quote(digest)||"
        "quote(state)||quote(attempts)||quote(retry_at)||quote(error)||quote(response) x "
        "FROM mutations UNION ALL "
        "SELECT quote(inode)||quote(path)||quote(parent)||quote(remote_inode)||quote(base_path)||"
        "quote(deleted)||quote(dirty)||quote(barrier)||quote(cost)||quote(record)||quote(digest) "
        "FROM fs_nodes UNION ALL "
        "SELECT quote(id)||quote(inode)||quote(record)||quote(digest) FROM fs_links UNION ALL "
        "SELECT quote(generation)||quote(metadata_bytes) FROM fs_state)");
  }

  ServiceHarness harness_;
  ManualClock clock_;
  // What the namespace reaches files through (keep-both's recovery files).
  FaultInjectingFileSystem fileSystem_;
  const std::string drive_ = harness_.service().model().addDrive("Drive");
  std::unique_ptr<KessaClient> client_ = harness_.client();
  const std::string identity_ = client_->journalIdentity(drive_);
  CloudJournalTransport transport_{*client_};
  std::unique_ptr<MutationJournal> journal_ =
      MutationJournal::openWriter(folder(), identity_, drive_, MutationJournal::kDriveQuotas);
  std::unique_ptr<JournalNamespace> namespace_ =
      std::make_unique<JournalNamespace>(*journal_, clock_, nullptr, fileSystem_);
};

}  // namespace kessa::testing
