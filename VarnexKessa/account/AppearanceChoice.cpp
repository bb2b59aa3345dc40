/*
 * Finds the stored appearance among the choices and writes a pressed one back as text.
 */
#include "VarnexKessa/account/AppearanceChoice.h"

#include <string>

namespace varnex {

std::optional<std::size_t> AppearanceChoice::selected(const SettingsStore& settings) {
  const std::string stored = settings.get<std::string>(kKey).value_or(std::string(kChoices[0]));
  for (std::size_t i = 0; i < kChoices.size(); ++i) {
    // The match is exact: a stored "dark" in lower case selects nothing.
    if (stored == kChoices[i]) return i;
  }
  return std::nullopt;
}

void AppearanceChoice::press(SettingsStore& settings, std::string_view choice) {
  settings.set(kKey, std::string(choice));
}

}  // namespace varnex
