// VarnexJournalHost PRIVATE-FOLDER DRIVE-ID: serves one drive's write journal to the mount
// helper over standard input and output (docs/mount-frames.md). Exit 0 after a clean end of
// input; 1 with the stop line on standard error after any failure. Start-up, channels and stop
// in prose: docs/journal-host.md.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexJournalHost/JournalHost.h"
#include "platform/DecimalText.h"
#include "platform/HeapRetention.h"

namespace {

kessa::MutationJournal::Quotas journalQuotas() {
  kessa::MutationJournal::Quotas quotas = kessa::MutationJournal::kDriveQuotas;
#ifdef KESSA_JOURNAL_QUOTAS_FROM_ENVIRONMENT
  // Only the test build takes smaller quotas from the environment: the program tests cannot
  // push a gibibyte or tens of thousands of changes through SMB in their time.
  const auto smaller = [](const char* variable, std::int64_t& quota) {
    const char* text = std::getenv(variable);
    const std::optional<std::int64_t> value = text ? kessa::parseSignedDecimal(text) : std::nullopt;
    if (value && *value > 0 && *value < quota) quota = *value;
  };
  smaller("KESSA_TEST_JOURNAL_BYTES", quotas.maxBytes);
  smaller("KESSA_TEST_JOURNAL_ENTRIES", quotas.maxEntries);
  smaller("KESSA_TEST_NAMESPACE_BYTES", quotas.maxNamespaceBytes);
#endif
  return quotas;
}

}  // namespace

int main(int argc, char** argv) {
  // A helper that went away makes a write fail instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Reads hand out mebibyte buffers one after another: their pages are reused, not faulted in.
  kessa::HeapRetention::keep();
  using kessa::journalhost::JournalHost;
  std::int64_t status = kessa::KessaFailure::kInternal;
  std::string reason;
  try {
    if (argc != 3) {
      throw kessa::KessaFailure(kessa::KessaFailure::kInvalidInput, JournalHost::kArguments);
    }
    JournalHost::run(std::filesystem::absolute(argv[1]), argv[2], 0, 1, journalQuotas());
    return 0;
  } catch (const kessa::KessaFailure& failure) {
    status = failure.status();
    reason = failure.message();
  } catch (const std::exception& failure) {
    // A pipe's or a file's failure: the system's words name it.
    reason = failure.what();
  } catch (...) {
  }
  const std::string line = JournalHost::stopLine(status, reason);
  std::fputs(line.c_str(), stderr);
  return 1;
}
