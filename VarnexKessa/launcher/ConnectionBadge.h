// The small status capsule of the status panel: one text and a dot colour from the connection,
// the import queue's jobs and the saved changes, by the first rule that holds. Plain value;
// safe for concurrent use once built.
#pragma once

#include <string>
#include <vector>

#include "KessaCore/transfers/import/ImportJob.h"

namespace varnex {

enum class BadgeDot { danger, ink, muted };

struct ConnectionBadge {
  std::vector<kessa::ImportJob::State> jobs;  // every job of the queue, in queue order
  bool connectionAvailable = true;            // the import queue's
  bool connected = false;                     // the model has a service client
  bool busy = false;
  bool saved = false;           // changes saved on this computer wait to be sent
  bool savedAttention = false;  // and some of them need the user

  // The unfinished jobs (failed ones included).
  std::vector<kessa::ImportJob::State> pending() const;
  bool needsAttention() const;
  // "Needs attention", "Saved on this computer", "Offline", "Importing", "Waiting to retry",
  // "Paused", "Working" or "Connected".
  std::string title() const;
  BadgeDot dot() const;
};

}  // namespace varnex
