// The app's reading of the mount helper's session record native-session.json in a drive's private
// folder (written by native-smb/mount/NativeSession.cpp): a JSON object whose members drive and
// target (text), port (integer) and pid (32-bit signed integer) are required and username and
// share (text) optional; other members are ignored. Immutable value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace varnex {

struct NativeSessionRecord {
  // The user and share name of a session that names none.
  static constexpr const char* kDefaultName = "kessa";

  std::string drive;
  std::string target;
  std::int64_t port = 0;
  std::int32_t pid = 0;
  std::optional<std::string> username;
  std::optional<std::string> share;

  // The record in `bytes`; none when they are not such an object.
  static std::optional<NativeSessionRecord> decode(kessa::ByteView bytes);
};

}  // namespace varnex
