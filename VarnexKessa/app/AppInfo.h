// The app's build facts, written by the build and read from app.json in the install layout's
// share folder (format: docs/app-info.md): its default service endpoint, the mount transport its
// readiness check assumes, its version and build (which BundleInfo shows), and the update feed
// it trusts. Immutable value.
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
  // The update feed (https), its Ed25519 keys (FeedUpdater::keysOf) and, for a feed whose
  // certificate no public authority signed, the name of a PEM file of the authorities to trust
  // in place of the system's, beside app.json.
  std::optional<std::string> updateFeed = std::nullopt;
  std::optional<std::string> updatePublicKeys = std::nullopt;
  std::optional<std::string> updateAuthorities = std::nullopt;

  // The facts in `file`; a missing, unreadable, oversized or malformed file, and members of
  // another type, give none of them. Never throws.
  static AppInfo read(const std::filesystem::path& file);
  // read() of app.json in the running program's install layout (InstallLayout::resources).
  static AppInfo ofThisProgram();
};

}  // namespace varnex
