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
  static constexpr const char* kNotJson = "The mount configuration is not JSON.";
  static constexpr const char* kNotAnObject = "The mount configuration is not a JSON object.";

  std::string endpoint;
  std::string token;
  std::string drive;
  std::optional<JournalAccountBinding> journalBinding;
  std::optional<std::string> cacheSupportDirectory;  // absolute; none: caches in the folder

  // The keys above, others ignored. Throws DecodingError for a missing or mistyped member.
  static Configuration fromJson(const Json& object);

  // Reads "mount.json" of `folder`. Throws KessaFailure 403 "Cannot read private mount
  // configuration." when it cannot be opened (missing, a symbolic link), 403 "Mount
  // configuration must be private and owned by this user." when it is not the user's regular
  // file without group or other bits of 1 to 262144 bytes; std::system_error for a failed read;
  // KessaFailure 400 kNotJson, kNotAnObject, or "Invalid mount configuration: " followed by the
  // member that is missing or malformed (as fromJson's DecodingError names it, never its value).
  static Configuration load(const std::filesystem::path& folder);
};

}  // namespace kessa::journalhost
