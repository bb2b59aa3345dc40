/*
 * Converts a network policy between its case, its stored text, its user texts and its JSON form,
 * and loads it from the policy file. load() parses the file and hands the value to fromJson(),
 * which looks the string up through fromRawValue(); that search compares against rawValue(), so
 * reading and writing share one spelling. Decoding is strict and throws, while load() turns a
 * failure into balanced.
 */
#include "KessaCore/network/NetworkPolicy.h"

#include "platform/PrivateFiles.h"

namespace kessa {
namespace {

// The file holds one JSON string; anything longer is not a policy.
constexpr std::int64_t kMaximumFileBytes = 4096;

}  // namespace

std::optional<NetworkPolicy> NetworkPolicy::fromRawValue(std::string_view raw) {
  for (NetworkPolicy policy : allCases()) {
    // The match is exact, case included: "lowimpact" gives none.
    if (policy.rawValue() == raw) return policy;
  }
  return std::nullopt;
}

std::string_view NetworkPolicy::rawValue() const {
  return case_ == lowImpact ? "lowImpact" : "balanced";
}

std::string_view NetworkPolicy::title() const {
  return case_ == lowImpact ? "Low impact" : "Balanced";
}

std::string_view NetworkPolicy::detail() const {
  return case_ == lowImpact ? "Up to 1 MiB/s down \u00b7 256 KiB/s up"
                            : "Uses your available connection speed";
}

NetworkPolicy NetworkPolicy::fromJson(const Json& value) {
  if (!value.is_string()) throw DecodingError("a network policy is a JSON string");
  // The reference points into `value`, so the string is compared without a copy.
  auto policy = fromRawValue(value.get_ref<const std::string&>());
  if (!policy) throw DecodingError("unknown network policy");
  return *policy;
}

Json NetworkPolicy::toJson() const { return Json(std::string(rawValue())); }

NetworkPolicy NetworkPolicy::load(const std::optional<std::filesystem::path>& path,
                                  FileSystem& files) {
  if (!path) return balanced;
  try {
    return fromJson(json::parse(PrivateFiles(files).read(*path, kMaximumFileBytes)));
  } catch (...) {
    // A missing, unreadable or malformed file means the default.
    return balanced;
  }
}

}  // namespace kessa
