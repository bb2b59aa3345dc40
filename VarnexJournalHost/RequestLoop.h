// The journal host's serving of the mount requests framed on its input (docs/mount-frames.md):
// several threads take turns reading, so that requests the helper has in flight together are
// answered together and their syncs of the journal can share one. The thread that read a request
// lets the next one read while it answers; each reply goes out whole, naming its request's "id".
// A request without an "id" (from a peer that waits for each reply) and a named-stream operation
// (whose read-modify-write of a stream must not overlap another) are answered before the next
// request is read, so they keep their order.
//
// Used by one caller at a time; the threads it starts end before run() returns.
#pragma once

#include <functional>

#include "KessaCore/drive/MountRequest.h"
#include "KessaCore/drive/MountResponse.h"
#include "KessaCore/drive/MountSlots.h"

namespace kessa::journalhost {

class RequestLoop {
 public:
  // The answer to a request; never throws (JournalMountService::perform).
  using Answer = std::function<MountResponse(const MountRequest&)>;

  // More than the helper's FUSE threads, SMB connections and idle sender have in flight at once
  // in ordinary use; a request beyond them waits in the pipe for the first thread free.
  static constexpr int kThreads = 8;

  // Answers the requests of `input` on `output` through `slots` with `threads` threads (this one
  // among them) until the input ends at a frame boundary. Throws, once every thread has ended,
  // the first failure: readMountFrame's, MountRequest::decode's, MountSlots::take's, the reply's
  // encoding (EncodingError) or writing (std::system_error); after a failure no further request
  // is read, and those being answered are still answered.
  static void run(int input, int output, const MountSlots& slots, const Answer& answer,
                  int threads = kThreads);
};

}  // namespace kessa::journalhost
