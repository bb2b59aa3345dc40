// The catalogue's procedures on the account and the connection: capabilities, the long poll
// for remote changes, and sign-out. Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KessaCore/client/procedures/Capabilities.h"
#include "KessaCore/client/procedures/ChangeFeedBatch.h"
#include "KessaCore/client/procedures/Done.h"
#include "KessaCore/client/procedures/Procedure.h"

namespace kessa {

class AccountProcedures {
 public:
  // How long the service may hold a "watch_events" call; sent on the wire.
  static constexpr std::int64_t kWatchMilliseconds = 25'000;
  // The service's session tokens (those a sign-in issues) begin with this; access keys do not.
  // Only they are ended with "sign_out". Issued by the service: never change.
  static constexpr std::string_view kSessionTokenPrefix = "vk1.";

  static Procedure<Capabilities> capabilities();
  // "watch_events" of `drive`, from `since` when a cursor is known.
  static Procedure<ChangeFeedBatch> watchEvents(const std::string& drive,
                                                std::optional<std::int64_t> since);
  static Procedure<Done> signOut();
  // True when signing out with `token` must tell the service.
  static bool endsSessionRemotely(std::string_view token) {
    return token.starts_with(kSessionTokenPrefix);
  }
};

}  // namespace kessa
