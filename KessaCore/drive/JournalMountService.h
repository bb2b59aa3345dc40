// Answers the mount requests of the SMB mount helper from a drive through one table of
// operations (MountOperation: name, required fields, check, handler; docs/mount-frames.md): the
// operation's check runs before the drive is asked, its handler calls the drive's operations in
// a fixed order, and the result or the failure becomes exactly one reply. The named-stream
// operations' handlers are MountStreams'. Keeps no state besides its drive.
//
// Thread-safety: no state of its own, so calls may overlap; the journal host runs the named-stream
// operations one at a time, as their read-modify-write of a stream's bytes needs.
#pragma once

#include <span>
#include <string_view>

#include "KessaCore/drive/MountDrive.h"
#include "KessaCore/drive/MountOperation.h"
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

  // What perform() answers, with the failure thrown: the operation's check, then its handler.
  // A name the table lacks throws KessaFailure 400 "Unsupported mount operation.", except a
  // name beginning with "stream", which is looked up as a stream operation would be and then
  // throws 400 "Unsupported stream operation." (MountStreams::other).
  static Response execute(MountDrive& drive, const Request& request);

  // Every operation, each name once; immutable.
  static std::span<const MountOperation> operations();
  // The operation named exactly `name`, or null.
  static const MountOperation* find(std::string_view name);

 private:
  MountDrive& owner_;
};

}  // namespace kessa
