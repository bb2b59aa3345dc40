// The model's session with the service: the connection's client and token, the account, the
// sign-in, whether the service answers, the connection's revision and its import client, and the
// connection as the views show it, a derived value. Owned by KessaModel, whose operations
// (connecting, signing in and out, the polling loop) change it; main thread only, as every part
// of the model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/transfers/import/ImportClient.h"
#include "VarnexKessa/app/Derived.h"
#include "VarnexKessa/app/Observed.h"

namespace varnex {

class ModelSession {
 public:
  // The connection as the views show it.
  struct Connection {
    bool connected = false;  // a client, online or not
    std::optional<std::string> accountEmail{};
    bool signingIn = false;
    bool needsSignIn = false;
    bool offline = false;
    std::optional<double> reconnectAt{};
    // Connected with an account that needs no new sign-in: its drives can be shown.
    bool signedIn() const { return connected && !needsSignIn; }
    bool operator==(const Connection&) const = default;
  };

  ModelSession();
  ModelSession(const ModelSession&) = delete;
  ModelSession& operator=(const ModelSession&) = delete;

  Observed<std::shared_ptr<kessa::KessaClient>> client;
  Observed<std::optional<std::string>> accountEmail;
  Observed<bool> signingIn{false};
  Observed<bool> needsSignIn{false};
  Observed<bool> offline{false};
  // While offline, when the polling loop asks the service again (wall-clock seconds); none
  // before its first try or when it does not wait.
  Observed<std::optional<double>> reconnectAt;

  // Derived from the six values above.
  Derived<Connection> connection;

  // Plain state the views do not see: raised at each connect; this app stored the credential in
  // use; a quit, the replacing stretch of a connect or a sign-out runs.
  std::int64_t connectionRevision = 0;
  bool ownsStoredCredential = false;
  bool closingConnection = false;

  // The access token of the current connection; empty without one.
  const std::string& token() const { return token_; }
  // The import queue's connection for this session (null without one; replaced, never reused, at
  // each connect).
  const std::shared_ptr<kessa::ImportClient>& importClient() const { return importClient_; }

 private:
  friend class KessaModel;

  std::string token_;
  // The import queue's view of the session's client, and of the one before it, whose transfers
  // may still end after a renewal.
  std::shared_ptr<kessa::ImportClient> importClient_;
  std::shared_ptr<kessa::ImportClient> previousImportClient_;
};

}  // namespace varnex
