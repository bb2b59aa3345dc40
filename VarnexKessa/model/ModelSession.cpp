/*
 * Gathers six observed session values into one Connection. Connected means only that a client
 * exists, so a session waiting for a new sign-in is still connected, though signedIn() is false.
 */
#include "VarnexKessa/model/ModelSession.h"

namespace varnex {

ModelSession::ModelSession()
    : connection(
          [this] {
            return Connection{.connected = client.get() != nullptr,
                              .accountEmail = accountEmail.get(),
                              .signingIn = signingIn.get(),
                              .needsSignIn = needsSignIn.get(),
                              .offline = offline.get(),
                              .reconnectAt = reconnectAt.get()};
          },
          client, accountEmail, signingIn, needsSignIn, offline, reconnectAt) {}

}  // namespace varnex
