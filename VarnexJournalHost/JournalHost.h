// One drive's journal host (docs/journal-host.md): builds, in a fixed order, the service client,
// the file-sync log, the journal drive (started), the change channel, the local-history control
// server, the remote change feed and the mount service; answers framed mount requests on
// standard input and output, several at once (RequestLoop), until the input ends; then stops in
// order, leaving every saved change in the journal.
//
//   state     | event                              | next
//   starting  | every object built                 | serving
//   starting  | a step fails                       | exiting 1 (the drive closed if it exists)
//   serving   | input ends at a frame boundary     | stopping
//   serving   | a frame, decode, encode or write fails | failing
//   stopping  | the drive closed                   | exiting 0 (a failed close: failing)
//   failing   | control, feed and drive closed     | exiting 1
//
// One thread runs it, with RequestLoop's threads answering requests; the feed and the control
// server's clients run on their own threads and reach the journal only through the drive.
#pragma once

#include <filesystem>
#include <string>

#include "KessaCore/journal/MutationJournal.h"

namespace kessa::journalhost {

class JournalHost {
 public:
  // The failures of the start-up's own checks, each saying what to do.
  static constexpr const char* kArguments =
      "Invalid mount arguments: expected the drive's private folder and its drive id.";
  static constexpr const char* kNotADrive =
      "Invalid mount arguments: the drive id must be 32 hexadecimal digits.";
  static constexpr const char* kNoToken =
      "mount.json has an empty \"token\". Sign in to Varnex Kessa again, then mount the drive.";
  static constexpr const char* kNotAnEndpoint =
      "mount.json's \"endpoint\" is not a service address: it must begin with https:// "
      "(http:// only for this computer).";
  static constexpr const char* kCheckService =
      " Check that it runs and that this computer is online, then mount the drive again.";

  // Serves the drive `drive` of the private folder `folder` over `input` and `output` until
  // the input ends cleanly. Throws the failure that ended it: KessaFailure 400 kNotADrive,
  // "mount.json is for another drive than <drive>." and Configuration::kWriteAgain, kNoToken,
  // kNotAnEndpoint and Configuration::kWriteAgain (with the status of the address's refusal),
  // "Invalid frame.", "Invalid change notification channel.", "Invalid content region."; 503 "The
  // service at <endpoint> did not answer (<why>)." and kCheckService when starting the drive needs
  // the service and cannot reach it; the configuration's, the client's, the drive's or the control
  // socket's failures; 500 "Truncated mount frame." or "Invalid mount request."; and
  // std::system_error or EncodingError for the pipes and replies. `quotas` are the journal's: a
  // mounted drive's, unless a test build makes them smaller.
  static void run(const std::filesystem::path& folder, const std::string& drive, int input = 0,
                  int output = 1,
                  const MutationJournal::Quotas& quotas = MutationJournal::kDriveQuotas);

  // The line written to standard error when the host stops on a failure of `status`, naming
  // its reason `message` when there is one (control characters become blanks). It never holds
  // the token: the failures of the configuration name members, never their values.
  static std::string stopLine(std::int64_t status, const std::string& message = {});
};

}  // namespace kessa::journalhost
