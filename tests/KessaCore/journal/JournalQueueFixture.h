// A write journal in a fresh folder beside the service double, with a client and the service's
// journal transport: the parts the queue, replay and crash tests share. One thread sets it up.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/journal/MutationJournal.h"
#include "tests/support/Failures.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/ServiceHarness.h"

namespace kessa::testing {

class JournalQueueFixture : public ::testing::Test {
 protected:
  using C = JournalCommand;

  std::filesystem::path folder() const { return harness_.folder() / "write-journal"; }
  TestService& service() { return harness_.service(); }

  std::unique_ptr<MutationJournal> open(
      MutationJournal::Quotas quotas = MutationJournal::kDriveQuotas) {
    return MutationJournal::openWriter(folder(), identity_, drive_, quotas);
  }
  // A plain connection to the journal file, for looking behind the journal's back.
  RawDatabase raw() { return RawDatabase(folder() / JournalDatabase::kFileName); }

  // A file created on the service, as a change of the queue would name it.
  C createOf(const std::string& path) { return C::Create{path, false, std::nullopt}; }
  C writeTo(const std::string& path, JournalVersion expected, std::int64_t offset = 0) {
    return C::Write{path, std::move(expected), offset, std::nullopt};
  }
  // The head of the file at `path` on the service now.
  std::string headOf(const std::string& path) {
    return service().model().entry(drive_, path).at("head").get<std::string>();
  }

  ServiceHarness harness_;
  const std::string drive_ = harness_.service().model().addDrive("Drive");
  std::unique_ptr<KessaClient> client_ = harness_.client();
  const std::string identity_ = client_->journalIdentity(drive_);
  CloudJournalTransport transport_{*client_};
};

}  // namespace kessa::testing
