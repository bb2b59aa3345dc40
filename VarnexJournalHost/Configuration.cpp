#include "VarnexJournalHost/Configuration.h"

#include <cerrno>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"
#include "platform/PrivateFiles.h"

namespace kessa::journalhost {
namespace {

// Distinct errors for the two refusals, so each gets its own message.
constexpr PrivateFileErrors kErrors{.open = ENOENT, .check = EPERM, .lock = 0};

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
  Bytes bytes;
  try {
    bytes = PrivateFiles().read(folder / kFileName, kMaximumBytes, PrivateFiles::Check::closed,
                                kErrors);
  } catch (const std::system_error& failure) {
    if (failure.code().value() == ENOENT) {
      throw KessaFailure(KessaFailure::kRefused, "Cannot read private mount configuration.");
    }
    if (failure.code().value() != EPERM) throw;
    bytes.clear();
  }
  if (bytes.empty()) {
    throw KessaFailure(KessaFailure::kRefused,
                       "Mount configuration must be private and owned by this user.");
  }
  Json object;
  try {
    object = json::parse(bytes);
  } catch (const DecodingError&) {
    // The parser's own words may quote the file, and so the token: they are not passed on.
    throw KessaFailure(KessaFailure::kInvalidInput, kNotJson);
  }
  if (!object.is_object()) throw KessaFailure(KessaFailure::kInvalidInput, kNotAnObject);
  try {
    return fromJson(object);
  } catch (const DecodingError& failure) {
    // Names the member and what it lacks, never its value.
    throw KessaFailure(KessaFailure::kInvalidInput,
                       std::string("Invalid mount configuration: ") + failure.what() + ".");
  }
}

}  // namespace kessa::journalhost
