// A drive on the service double whose journal lives where the app's store looks for it
// (root/<drive id>/"write-journal"), written either through the namespace, as a test's own
// writer, or by a running JournalDrive, as a journal host does. One thread sets it up; the
// writers are closed before the client and the service.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "KessaCore/drive/JournalDrive.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/namespace/JournalNamespace.h"
#include "KessaCore/saved/SavedChangesStore.h"
#include "tests/support/Failures.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ServiceHarness.h"

namespace kessa::testing {

class SavedChangesFixture : public ::testing::Test {
 protected:
  ~SavedChangesFixture() override {
    drive_.reset();
    namespace_.reset();
    journal_.reset();
  }

  std::filesystem::path root() const { return harness_.folder() / "Mounts"; }
  std::filesystem::path folder() const {
    return root() / driveId_ / SavedChangesStore::kJournalFolderName;
  }
  TestService& service() { return harness_.service(); }

  // Opens the journal for writing with the namespace over it, and lists the service's root
  // into it, as a journal drive does before its first change.
  JournalNamespace& writer() {
    journal_ =
        MutationJournal::openWriter(folder(), identity_, driveId_, MutationJournal::kDriveQuotas);
    namespace_ = std::make_unique<JournalNamespace>(*journal_, clock_);
    browse("/");
    return *namespace_;
  }
  // Lists the service's folder `path` into the namespace.
  void browse(const std::string& path) {
    namespace_->remember(client_->files(driveId_, path, "", false),
                         FileEntry::fromJson(service().model().entry(driveId_, path)));
  }

  // A started journal drive on the journal, on the real clock, its root listed.
  JournalDrive& started() {
    JournalDrive::Options options;
    options.initialNetworkAvailable = true;
    drive_ = std::make_unique<JournalDrive>(folder(), *client_, driveId_, std::move(options));
    drive_->start();
    drive_->list(drive_->entryAt("/").inode);
    return *drive_;
  }

  ServiceHarness harness_;
  ManualClock clock_;
  const std::string driveId_ = harness_.service().model().addDrive("Drive");
  std::unique_ptr<KessaClient> client_ = harness_.client();
  const std::string identity_ = client_->journalIdentity(driveId_);
  SavedChangesStore store_{root()};
  std::unique_ptr<MutationJournal> journal_;
  std::unique_ptr<JournalNamespace> namespace_;
  std::unique_ptr<JournalDrive> drive_;
};

}  // namespace kessa::testing
