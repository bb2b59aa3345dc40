// The app's request to send a blocked saved change again, kept as "retry.json" in the drive's
// journal folder: which journal (identity and drive), which change, and how many attempts the
// change had when the app asked, so that a request outlived by a later attempt no longer
// matches. Immutable value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "KessaCore/journal/JsonWriter.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

namespace kessa {

struct JournalRetryRequest {
  std::string identity;  // the journal identity of the account and drive
  std::string drive;
  Uuid mutation;
  std::int64_t attempt = 0;

  // {"identity","drive","mutation","attempt"} in that order; the id in upper case. Stored: never
  // change.
  OrderedJson toJson() const;
  // All four keys required, in any order, others ignored; the id in either letter case. Throws
  // DecodingError otherwise.
  static JournalRetryRequest fromJson(const Json& object);

  // The file's name in the journal folder. Stored: never change.
  static constexpr const char* kFileName = "retry.json";
  // The largest request file read, inclusive.
  static constexpr std::int64_t kMaximumBytes = 4096;

  static constexpr const char* kQueueChanged =
      "The upload queue changed. Refresh saved changes and try again.";
  static constexpr const char* kUnreadable = "Could not read the upload retry request.";
  static constexpr const char* kInvalid = "The upload retry request is invalid.";

  // The app's side: checks, on a read-only connection inside one read transaction, that the
  // journal in `directory` belongs to `identity` and `drive` and that `mutation` is the blocked
  // head of its queue with at least one attempt, then replaces kFileName atomically with the
  // request (mode 0600). Throws JournalDatabase::openReader's and
  // JournalInspector::validateIdentity's failures, KessaFailure 409 kQueueChanged, and the file
  // system's std::system_error; a failure leaves an earlier request file as it was.
  static void save(const std::filesystem::path& directory, const std::string& identity,
                   const std::string& drive, const Uuid& mutation);
  // The host's side: the request in `directory`, none when there is no file. Read through the
  // private-file reader: never through a symbolic link, a regular file of this user without
  // group or other permission bits, 1 to kMaximumBytes bytes. Throws KessaFailure 422
  // kUnreadable when it cannot be opened, 422 kInvalid when it fails those checks, and
  // DecodingError (or the JSON reader's error) for content that is not a request.
  static std::optional<JournalRetryRequest> read(const std::filesystem::path& directory);

  friend bool operator==(const JournalRetryRequest&, const JournalRetryRequest&) = default;
};

}  // namespace kessa
