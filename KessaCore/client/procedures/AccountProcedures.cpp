/*
 * Builds the calls for capabilities, change polling and sign-out, sending nothing itself.
 */
#include "KessaCore/client/procedures/AccountProcedures.h"

namespace kessa {

Procedure<Capabilities> AccountProcedures::capabilities() { return {"capabilities", {}}; }

Procedure<ChangeFeedBatch> AccountProcedures::watchEvents(const std::string& drive,
                                                          std::optional<std::int64_t> since) {
  Procedure<ChangeFeedBatch> call{"watch_events",
                                  {{"drive", drive}, {"wait_ms", kWatchMilliseconds}}};
  // Without a cursor the key is left out altogether, not sent as null or 0.
  if (since) call.arguments["since"] = *since;
  return call;
}

Procedure<Done> AccountProcedures::signOut() { return {"sign_out", {}}; }

}  // namespace kessa
