// The app's build facts, read from app.json beside the program (format: docs/app-info.md):
// its default service endpoint, the mount transport its readiness check assumes, and its version
// and build (which BundleInfo shows). Immutable value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varnex {

struct AppInfo {
  // Stored in app.json: never change.
  static constexpr const char* kNativeTransport = "native-smb";
  // The largest app.json read.
  static constexpr std::int64_t kMaximumBytes = 65536;

  std::optional<std::string> defaultEndpoint;
  // "native-smb" makes the readiness check take the mount helper as the transport even when it
  // is missing; anything else, or none, leaves it to the helper's presence.
  std::optional<std::string> mountTransport;
  // The release's version for people ("1.4.2") and its build number, as the build wrote them.
  // (Initialised here, so the facts above may still be given alone.)
  std::optional<std::string> version = std::nullopt;
  std::optional<std::string> build = std::nullopt;

  // The facts in `file`; a missing, unreadable, oversized or malformed file, and members of
  // another type, give none of them. Never throws.
  static AppInfo read(const std::filesystem::path& file);
  // read() of app.json in the folder of the running program.
  static AppInfo ofThisProgram();
};

}  // namespace varnex
