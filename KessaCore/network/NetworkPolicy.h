// How hard the system may use the network: balanced (no pacing) or lowImpact (content bytes paced
// to 1 MiB/s down and 256 KiB/s up). The user's choice lives in "network-policy.json" (format in
// docs/network-policy.md), written by the app and read by every process. Immutable value.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/Json.h"

namespace kessa {

class NetworkPolicy {
 public:
  // Declaration order is the order of allCases().
  enum Case { balanced, lowImpact };

  constexpr NetworkPolicy(Case value) : case_(value) {}  // NOLINT: a policy is its case
  constexpr operator Case() const { return case_; }

  static constexpr std::array<NetworkPolicy, 2> allCases() { return {balanced, lowImpact}; }

  // Bytes per second that lowImpact allows content in one direction.
  static constexpr double lowImpactRate(bool upload) { return upload ? 262'144.0 : 1'048'576.0; }

  // The policy of a raw value ("balanced", "lowImpact"); none for any other text.
  static std::optional<NetworkPolicy> fromRawValue(std::string_view raw);
  // Stored in the policy file: never change.
  std::string_view rawValue() const;
  // The user texts of the settings window.
  std::string_view title() const;
  std::string_view detail() const;

  // The JSON form is the raw value as a JSON string; any other value throws DecodingError.
  static NetworkPolicy fromJson(const Json& value);
  Json toJson() const;

  // The policy in the file at `path`, read through `files`: balanced when `path` is absent or
  // the file cannot be read as a private file or does not decode. Never throws.
  static NetworkPolicy load(const std::optional<std::filesystem::path>& path,
                            FileSystem& files = FileSystem::real());

 private:
  Case case_;
};

}  // namespace kessa

template <>
struct std::hash<kessa::NetworkPolicy> {
  std::size_t operator()(kessa::NetworkPolicy policy) const noexcept {
    return std::hash<int>{}(static_cast<int>(static_cast<kessa::NetworkPolicy::Case>(policy)));
  }
};
