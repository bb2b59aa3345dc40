/*
 * Adapts the client to the import interface by forwarding, and drives a single-file upload as a
 * loop of transfer steps on the calling thread until one reports completion.
 */
#include "KessaCore/client/journal/CloudImportClient.h"

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/transfers/import/ImportTransfer.h"

namespace kessa {

std::string CloudImportClient::journalIdentity(std::string_view drive) const {
  return client_.journalIdentity(drive);
}

ImportConnection CloudImportClient::importConnection() { return client_.importConnection(); }

std::shared_ptr<JournalTransport> CloudImportClient::importTransport() {
  return std::make_shared<CloudJournalTransport>(client_);
}

void CloudImportClient::upload(const std::filesystem::path& file, const std::string& drive,
                               const std::string& directory,
                               const std::function<void(double)>& progress, std::stop_token stop) {
  ImportTransfer transfer(file, drive, directory, importConnection(), importTransport());
  for (;;) {
    ImportProgress step;
    try {
      ImportSourceAccess access;
      // Each step gets a fresh source access, and `stop` is passed to every one. A stop that
      // surfaces as an exception takes the same cleanup path as any other failure.
      step = transfer.step(access, {}, stop);
    } catch (...) {
      try {
        transfer.cancel();
      } catch (const std::exception&) {
        // The step's failure is the one the caller needs; the staging item stays hidden.
      }
      // The inner handler has ended by now, so this rethrows the step's exception and not one from
      // cancel().
      throw;
    }
    if (progress) progress(step.fraction());
    if (step.complete) return;
  }
}

}  // namespace kessa
