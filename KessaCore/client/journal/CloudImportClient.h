// One service connection as the import queue sees it: the client's journal identity and import
// connection, and a CloudJournalTransport of its own for each transfer, so that each transfer
// asks the service for its capabilities itself. Also uploads one local file through an import
// transfer of its own.
//
// Safe for concurrent use: it holds only a reference to the client, which must outlive it and
// every transport it gave. The queue tells connections apart by object identity, so keep one
// object per client for as long as a queue uses it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "KessaCore/transfers/import/ImportClient.h"

namespace kessa {

class KessaClient;

class CloudImportClient final : public ImportClient {
 public:
  // Sends nothing.
  explicit CloudImportClient(KessaClient& client) : client_(client) {}
  CloudImportClient(const CloudImportClient&) = delete;
  CloudImportClient& operator=(const CloudImportClient&) = delete;

  KessaClient& client() const { return client_; }

  // KessaClient::journalIdentity.
  std::string journalIdentity(std::string_view drive) const override;
  // KessaClient::importConnection.
  ImportConnection importConnection() override;
  // A new CloudJournalTransport over the client.
  std::shared_ptr<JournalTransport> importTransport() override;

  // Copies the local file `file` into the folder `directory` of `drive` through an import
  // transfer with no archive: staged under a hidden name, published by one rename that never
  // replaces an existing item. `progress` sees the share done (0 ... 1, 1 only once published)
  // after each step, on the calling thread. When a step fails, what was staged is removed (to
  // its end even when `stop` asked to stop) and the step's failure is thrown.
  void upload(const std::filesystem::path& file, const std::string& drive,
              const std::string& directory, const std::function<void(double)>& progress,
              std::stop_token stop = {});

 private:
  KessaClient& client_;
};

}  // namespace kessa
