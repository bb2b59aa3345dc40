// The journal host's private mount configuration: "mount.json" in the drive's private folder,
// written by the app before the mount helper starts. Holds the access token in plain text, so
// it is read only as the user's own private regular file, and the host never writes, prints or
// logs it. Immutable value.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "KessaCore/records/JournalAccountBinding.h"
#include "platform/Json.h"

namespace kessa::journalhost {

struct Configuration {
  static constexpr const char* kFileName = "mount.json";
  static constexpr std::int64_t kMaximumBytes = 262144;
  // The refusals, each saying what is wrong; those the app mends by writing the file again end
  // with kWriteAgain in the failure's message.
  static constexpr const char* kUnreadable =
      "mount.json cannot be read from the drive's private folder (it is missing or a link).";
  static constexpr const char* kNotPrivate =
      "mount.json must be readable only by its owner (mode 0600).";
  static constexpr const char* kOtherOwner =
      "mount.json must belong to the user who mounts the drive.";
  static constexpr const char* kNotAFile =
      "mount.json must be a regular file of 1 to 262144 bytes.";
  static constexpr const char* kNotJson = "mount.json is not JSON.";
  static constexpr const char* kNotAnObject = "mount.json is not a JSON object.";
  static constexpr const char* kRelativeCache =
      "mount.json's \"cacheSupportDirectory\" must be an absolute path.";
  static constexpr const char* kWriteAgain =
      " Mount the drive again from Varnex Kessa to write it anew.";

  std::string endpoint;
  std::string token;
  std::string drive;
  std::optional<JournalAccountBinding> journalBinding;
  std::optional<std::string> cacheSupportDirectory;  // absolute; none: caches in the folder

  // The keys above, others ignored. Throws DecodingError for a missing or mistyped member.
  static Configuration fromJson(const Json& object);

  // Reads "mount.json" of `folder`. Throws KessaFailure 403 kUnreadable when it cannot be
  // opened (missing, a symbolic link); 403 kOtherOwner, kNotPrivate or kNotAFile when it is not
  // the user's regular file without group or other bits of 1 to 262144 bytes (the first of
  // these that applies); std::system_error for a failed read; KessaFailure 400 kNotJson,
  // kNotAnObject, "mount.json is invalid: " followed by the member that is missing or malformed
  // (as fromJson's DecodingError names it, never its value) and ".", or kRelativeCache. The
  // messages of kUnreadable, kNotAFile and the 400s end with kWriteAgain.
  static Configuration load(const std::filesystem::path& folder);
};

}  // namespace kessa::journalhost
