// JournalCommand::validate: the checks every command passes before it is journaled or sent.
#include <cmath>

#include "KessaCore/journal/JournalCommand.h"
#include "KessaCore/journal/JournalPath.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Overloaded.h"

namespace kessa {
namespace {

// Shared by the path check and the payload size check, so this message alone does not tell which
// one failed.
constexpr const char* kBadPathOrSize = "Invalid journal path or write size.";
constexpr const char* kBadWriteRange = "Invalid journal write range.";
constexpr const char* kBytesOnNonWrite = "Only a write may contain file bytes.";
constexpr const char* kBadDestination = "Invalid rename destination.";
constexpr const char* kBadFileSize = "Invalid journal file size.";
constexpr const char* kBadSaveDate = "Invalid save date.";
constexpr const char* kNoCloneSource = "A recovery copy requires an immutable source identity.";
constexpr const char* kBadMode = "Invalid file permissions.";
constexpr const char* kXattrsTooLarge = "Extended attributes are too large.";
constexpr const char* kBadModificationDate = "Invalid modification date.";

// Being [[noreturn]], it ends validate() at the first failed check; the order of the checks thus
// decides which message a caller sees.
[[noreturn]] void refuse(const char* message,
                         KessaFailure::Status status = KessaFailure::kInvalidInput) {
  throw KessaFailure(status, message);
}

// The range is half-open: 253402300800 itself is refused, 253402300799.5 passes. NaN and
// infinities fail too, which storedForm() could not write.
bool validDate(double seconds) {
  return std::isfinite(seconds) && seconds >= JournalCommand::kEarliestDate &&
         seconds < JournalCommand::kDateLimit;
}

void checkSaveDate(const std::optional<double>& modified) {
  if (modified && !validDate(*modified)) refuse(kBadSaveDate);
}

// Negative values, taken as unsigned, are huge: one comparison bounds both ends.
bool atMost(std::int64_t value, std::int64_t limit) {
  // Example: -1 becomes 18446744073709551615, above every limit. The limit itself must not be
  // negative.
  return static_cast<std::uint64_t>(value) <= static_cast<std::uint64_t>(limit);
}

}  // namespace

void JournalCommand::validate(ByteView payload) const {
  // The root's permissions, attributes and date may change; nothing else may name it.
  const bool rootAllowed = as<Metadata>() != nullptr || as<SetModified>() != nullptr;
  if (!(JournalPath::isValid(path()) || (rootAllowed && path() == "/"))) refuse(kBadPathOrSize);
  // Runs before the write range check, which relies on the size being small enough to cast and
  // subtract.
  if (payload.size() > kMaximumPayloadBytes) refuse(kBadPathOrSize);

  if (const Write* write = as<Write>()) {
    const auto bytes = static_cast<std::int64_t>(payload.size());
    // Subtracting from the limit avoids the overflow that offset + bytes could cause. With 8
    // payload bytes the highest offset is 17592186044408, so the write ends exactly at the limit.
    // An empty write passes.
    if (write->offset < 0 || write->offset > kMaximumFileBytes - bytes) refuse(kBadWriteRange);
  } else if (!payload.empty()) {
    refuse(kBytesOnNonWrite);
  }

  // The exception for the root applies to path() only, not to a destination.
  if (const Rename* rename = as<Rename>(); rename && !JournalPath::isValid(rename->destination)) {
    refuse(kBadDestination);
  }
  // Zero and the limit itself are both accepted.
  if (const Truncate* truncate = as<Truncate>();
      truncate && !atMost(truncate->length, kMaximumFileBytes)) {
    refuse(kBadFileSize);
  }

  std::visit(
      Overloaded{
          [](const Create& c) { checkSaveDate(c.modified); },
          [](const Write& c) { checkSaveDate(c.modified); },
          [](const Truncate& c) { checkSaveDate(c.modified); },
          [](const Clone& c) {
            if (c.sourceInode.empty() || c.version.empty()) refuse(kNoCloneSource);
          },
          [](const Metadata& c) {
            // The limit is exclusive and atMost() inclusive, hence the minus one: 0777 passes,
            // 01000 does not.
            if (c.mode && !atMost(*c.mode, kModeLimit - 1)) refuse(kBadMode);
            // Measures the JSON text, so quotes, braces and escapes count: one attribute "a" with
            // value "b" takes 9 bytes.
            if (c.xattrs && JsonWriter::write(Json(*c.xattrs)).size() > kMaximumXattrsJsonBytes) {
              refuse(kXattrsTooLarge, KessaFailure::kTooLarge);
            }
          },
          [](const SetModified& c) {
            // The date is required here and has its own message, so checkSaveDate() does not fit.
            if (!validDate(c.value)) refuse(kBadModificationDate);
          },
          [](const auto&) {},
      },
      operation_);
}

}  // namespace kessa
