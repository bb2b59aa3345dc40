// Answers the mount requests of the SMB mount helper from a drive: checks each request's fields
// (MountRequestChecks), calls the drive's operations in a fixed order, and turns the result or
// the failure into exactly one reply (docs/mount-frames.md). Operations whose names begin with
// "stream" go to the named streams (MountStreams). Keeps no state besides its drive.
//
// Thread-safety: no state of its own, so calls may overlap; the journal host sends one request
// at a time, which the read-modify-write of named streams relies on.
#pragma once

#include "KessaCore/drive/MountDrive.h"
#include "KessaCore/drive/MountRequest.h"
#include "KessaCore/drive/MountResponse.h"
#include "KessaCore/drive/MountStream.h"

namespace kessa {

class JournalMountService {
 public:
  using Request = MountRequest;
  using Response = MountResponse;
  using Stream = MountStream;

  // `owner` must outlive the service.
  explicit JournalMountService(MountDrive& owner) : owner_(owner) {}

  // The reply to `request`; never throws. A failure answers its KessaFailure status alone, or
  // 500 for any other failure; its message is never sent.
  Response perform(const Request& request);

 private:
  Response execute(const Request& request);
  // The file at `path`, made to exist and be empty; `bytes` are never written.
  FileEntry replace(const std::string& path);
  // Moves the entry at the request's path to its destination. Throws 409 "The destination
  // already exists." when one is there and `replace` is not true.
  FileEntry rename(const Request& request);
  Response stream(const Request& request);

  MountDrive& owner_;
};

}  // namespace kessa
