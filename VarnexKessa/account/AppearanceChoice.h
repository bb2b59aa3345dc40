// The settings' appearance choice, without Qt: the three choices in order, which one the stored
// setting selects, and what pressing one stores. Stateless; main thread (the store's).
//
// Settings key, stored: never change.
//   appearance  text: "System", "Light" or "Dark"; any other value (or none) follows the system
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "VarnexKessa/app/SettingsStore.h"

namespace varnex {

struct AppearanceChoice {
  static constexpr const char* kKey = "appearance";
  static constexpr std::array<std::string_view, 3> kChoices = {"System", "Light", "Dark"};

  // The index of the stored choice; none for a value that is no choice ("System" when unset).
  static std::optional<std::size_t> selected(const SettingsStore& settings);
  // Stores `choice` (one of kChoices), even when it is stored already. Throws what
  // SettingsStore::set throws.
  static void press(SettingsStore& settings, std::string_view choice);
};

}  // namespace varnex
