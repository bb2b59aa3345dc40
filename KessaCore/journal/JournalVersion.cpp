/*
 * Holds a version that is either a text from the remote side or the id of a change whose result is
 * meant, and converts it to and from a JSON form with one named case. The two alternatives share
 * one variant, so the accessor of the other case returns nothing.
 */
#include "KessaCore/journal/JournalVersion.h"

#include "KessaCore/journal/JsonCase.h"
#include "platform/UnicodeText.h"

namespace kessa {
namespace {

// Case names and the payload's member name of the stored form: never change.
constexpr std::string_view kRemote = "remote";
constexpr std::string_view kResult = "result";
// The order matters: fromJson takes index 0 for the remote case.
constexpr std::string_view kCases[] = {kRemote, kResult};
constexpr std::string_view kPayload = "_0";

}  // namespace

JournalVersion JournalVersion::remote(std::string version) {
  return JournalVersion(std::move(version));
}

JournalVersion JournalVersion::result(const Uuid& mutation) {
  return JournalVersion(Result{mutation});
}

const std::string* JournalVersion::remoteVersion() const {
  return std::get_if<std::string>(&value_);
}

std::optional<Uuid> JournalVersion::resultId() const {
  if (const auto* result = std::get_if<Result>(&value_)) return result->mutation;
  return std::nullopt;
}

// Remote texts compare by canonical equivalence, so "é" as U+00E9 equals "e" followed by U+0301.
// In a mixed pair one side has no text or no id, which makes it unequal in either order.
bool operator==(const JournalVersion& first, const JournalVersion& second) {
  if (const std::string* text = first.remoteVersion()) {
    const std::string* other = second.remoteVersion();
    return other != nullptr && UnicodeText::canonicallyEqual(*text, *other);
  }
  return first.resultId() == second.resultId();
}

JournalVersion JournalVersion::fromJson(const Json& object) {
  const auto selected = JsonCase::select(object, kCases);
  auto text = json::required<std::string>(selected.value, kPayload);
  if (selected.index == 0) return remote(std::move(text));
  const auto mutation = Uuid::parse(text);
  if (!mutation) throw DecodingError("key \"_0\": expected a UUID");
  return result(*mutation);
}

OrderedJson JournalVersion::toJson() const {
  if (const std::string* text = remoteVersion()) {
    return JsonCase::make(kRemote, OrderedJson{{std::string(kPayload), *text}});
  }
  // The id is present here because the text case has already returned.
  return JsonCase::make(kResult, OrderedJson{{std::string(kPayload), resultId()->text()}});
}

}  // namespace kessa
