/*
 * Finds the request's open file, syncs its writable side and turns a thrown system error into a
 * status.
 */
#include "native-smb/smb/commands/Flush.h"

#include <system_error>

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/commands/StatusFor.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {

Reply flush(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  // The 16-byte id starts at offset 8 and so ends at 24.
  OpenFile* open = body.size() >= 24 ? connection.file(fileIdAt(body, 8), request.header) : nullptr;
  if (open != nullptr && open->writable != nullptr) {
    kessa::WriterLock changing(open->share->mu);
    try {
      open->writable->sync();
      // Skipped when sync() throws, so a failed flush leaves the mark as it was.
      open->unsynced = false;
    } catch (const std::system_error& failure) {
      return errorResponse(request.header, statusFor(failure.code(), NtStatus::kAccessDenied));
    }
  }
  return simpleResponse(request.header);
}

}  // namespace smb
