// The activity of the one job in flight, so that its counters can move while a body is sent.
// Immutable value.
#pragma once

#include <cstdint>

#include "KessaCore/transfers/import/ImportActivity.h"
#include "KessaCore/transfers/import/ImportJob.h"
#include "platform/Uuid.h"

namespace kessa {

struct ImportUploadActivity {
  Uuid jobID{Uuid::Octets{}};
  ImportActivity activity{};

  // `job`'s acknowledged bytes plus the part of the body in flight, never past its total; the
  // activity counts only for the job it names while that job is uploading or pausing.
  std::int64_t bytes(const ImportJob& job) const;
  // The share of `job` done, counting the body in flight (ImportProgress::fraction otherwise).
  double fraction(const ImportJob& job) const;
  // A metadata or publish request is out, or a whole body was sent and its reply is awaited.
  bool saving() const;
};

}  // namespace kessa
