// The credential a drive folder's mount.json (docs/mount-configuration.md) gives for a service
// address, as the start of the app takes over a drive still mounted from an earlier run: an
// object whose "drive" is the folder's name, whose "endpoint" checks (KessaClient::validatedURL)
// to the address, and whose "token" is not empty passes; its "journalBinding" must then be a
// binding, or the answer is that no credential may be taken at all. Stateless.
#pragma once

#include <optional>
#include <string_view>

#include "VarnexKessa/signin/Credentials.h"
#include "platform/Bytes.h"

namespace varnex {

struct MountedCredential {
  enum class Verdict {
    skip,   // not this folder's, not this address's, or unreadable: look at the next
    stop,   // it passes but has no readable binding: no credential at all
    found,  // the credential
  };
  struct Answer {
    Verdict verdict = Verdict::skip;
    std::optional<Credentials::Connection> connection;  // with found only
  };

  // The answer of `bytes` in the folder named `drive` for the checked address `endpoint`.
  static Answer read(kessa::ByteView bytes, std::string_view drive, std::string_view endpoint);
};

}  // namespace varnex
