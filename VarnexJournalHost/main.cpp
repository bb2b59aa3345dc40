// VarnexJournalHost PRIVATE-FOLDER DRIVE-ID: serves one drive's write journal to the mount
// helper over standard input and output (docs/mount-frames.md). Exit 0 after a clean end of
// input; 1 with the stop line on standard error after any failure. Start-up, channels and stop
// in prose: docs/journal-host.md.
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexJournalHost/JournalHost.h"
#include "platform/HeapRetention.h"

int main(int argc, char** argv) {
  // A helper that went away makes a write fail instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Reads hand out mebibyte buffers one after another: their pages are reused, not faulted in.
  kessa::HeapRetention::keep();
  std::int64_t status = kessa::KessaFailure::kInternal;
  try {
    if (argc != 3) {
      throw kessa::KessaFailure(kessa::KessaFailure::kInvalidInput, "Invalid mount arguments.");
    }
    kessa::journalhost::JournalHost::run(std::filesystem::absolute(argv[1]), argv[2]);
    return 0;
  } catch (const kessa::KessaFailure& failure) {
    status = failure.status();
  } catch (...) {
  }
  const std::string line = kessa::journalhost::JournalHost::stopLine(status);
  std::fputs(line.c_str(), stderr);
  return 1;
}
