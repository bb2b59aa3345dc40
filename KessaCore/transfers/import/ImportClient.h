// What the import queue needs of one service connection: the identity that names the account's
// import archive, what its transfers use of the connection, and a transport of its own for each
// transfer. The queue tells connections apart by object identity. Implementations are safe for
// concurrent use; CloudImportClient (KessaCore/client/journal) is the service's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "KessaCore/journal/JournalTransport.h"
#include "KessaCore/transfers/import/ImportConnection.h"

namespace kessa {

class ImportClient {
 public:
  virtual ~ImportClient() = default;

  // 64 lowercase hexadecimal digits naming one account's local data for `drive`; the empty
  // drive names the account's import archive. The same connection always gives the same value.
  virtual std::string journalIdentity(std::string_view drive) const = 0;
  // The policy file and range caches a transfer of this connection uses.
  virtual ImportConnection importConnection() = 0;
  // A new transport through which one transfer reaches the service; it must not outlive the
  // connection.
  virtual std::shared_ptr<JournalTransport> importTransport() = 0;
};

}  // namespace kessa
