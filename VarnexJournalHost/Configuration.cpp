#include "VarnexJournalHost/Configuration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"
#include "platform/PrivateFiles.h"

namespace kessa::journalhost {
namespace {

// Distinct errors for the two refusals, so each gets its own message.
constexpr PrivateFileErrors kErrors{.open = ENOENT, .check = EPERM, .lock = 0};

// A refusal the app mends by writing the file again, as its message says.
KessaFailure rewritable(KessaFailure::Status status, const std::string& problem) {
  return KessaFailure(status, problem + Configuration::kWriteAgain);
}

// Which check a file that was opened but refused failed, for the message alone: the refusal
// itself is the reader's.
KessaFailure refusalOf(const std::filesystem::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) {
    return rewritable(KessaFailure::kRefused, Configuration::kUnreadable);
  }
  if (status.st_uid != ::getuid()) {
    return KessaFailure(KessaFailure::kRefused, Configuration::kOtherOwner);
  }
  if ((status.st_mode & 077) != 0) {
    return KessaFailure(KessaFailure::kRefused, Configuration::kNotPrivate);
  }
  return rewritable(KessaFailure::kRefused, Configuration::kNotAFile);
}

}  // namespace

Configuration Configuration::fromJson(const Json& object) {
  return Configuration{
      .endpoint = json::required<std::string>(object, "endpoint"),
      .token = json::required<std::string>(object, "token"),
      .drive = json::required<std::string>(object, "drive"),
      .journalBinding = json::optional<JournalAccountBinding>(object, "journalBinding"),
      .cacheSupportDirectory = json::optional<std::string>(object, "cacheSupportDirectory")};
}

Configuration Configuration::load(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kFileName;
  Bytes bytes;
  try {
    bytes = PrivateFiles().read(file, kMaximumBytes, PrivateFiles::Check::closed, kErrors);
  } catch (const std::system_error& failure) {
    if (failure.code().value() == ENOENT) throw rewritable(KessaFailure::kRefused, kUnreadable);
    if (failure.code().value() != EPERM) throw;
    throw refusalOf(file);
  }
  if (bytes.empty()) throw rewritable(KessaFailure::kRefused, kNotAFile);
  Json object;
  try {
    object = json::parse(bytes);
  } catch (const DecodingError&) {
    // The parser's own words may quote the file, and so the token: they are not passed on.
    throw rewritable(KessaFailure::kInvalidInput, kNotJson);
  }
  if (!object.is_object()) throw rewritable(KessaFailure::kInvalidInput, kNotAnObject);
  Configuration configuration;
  try {
    configuration = fromJson(object);
  } catch (const DecodingError& failure) {
    // Names the member and what it lacks, never its value.
    throw rewritable(KessaFailure::kInvalidInput,
                     std::string("mount.json is invalid: ") + failure.what() + ".");
  }
  // A relative folder would be taken from wherever the host happens to run.
  if (configuration.cacheSupportDirectory &&
      !std::filesystem::path(*configuration.cacheSupportDirectory).is_absolute()) {
    throw rewritable(KessaFailure::kInvalidInput, kRelativeCache);
  }
  return configuration;
}

}  // namespace kessa::journalhost
