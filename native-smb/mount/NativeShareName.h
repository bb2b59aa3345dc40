// The share name a mounted drive is served and mounted under, made from the drive's display
// name in mount.json (the display name itself stays there). Stateless.
#pragma once

#include <string>
#include <string_view>

namespace nativemount {

class NativeShareName {
 public:
  // Served when the display name leaves nothing usable.
  static constexpr const char* kFallback = "Varnex Kessa";

  // "/", "\" and control characters (U+0000 to U+001F, U+007F to U+009F) become "-"; blanks and
  // Unicode separators are trimmed at both ends; empty, "." and ".." give kFallback, and "IPC$"
  // (letter case aside) gives "Varnex Kessa - " before it. Then every character but ASCII
  // letters, digits, blank, "-", "_" and "." becomes "-": the system mount program copies the
  // share into the option text it hands the kernel, where a comma or "=" would add options.
  // `name` is UTF-8, decoded strictly: each ill-formed sequence (overlong forms, surrogates,
  // stray bytes) is one character outside the safe set.
  static std::string of(std::string_view name);
};

}  // namespace nativemount
