// What the one import in flight is doing right now, between two checkpoints: sending a content
// body (with how much of it has gone out), reading the next chunk from the source, or waiting for
// the service to save metadata or the publish. Immutable value.
#pragma once

#include <variant>

#include "KessaCore/records/UploadBodyProgress.h"

namespace kessa {

struct ImportSending {
  UploadBodyProgress body{};
};
struct ImportReading {};
struct ImportSaving {};

using ImportActivity = std::variant<ImportSending, ImportReading, ImportSaving>;

// `sent` and `total` clamped: total at least 0, sent within 0 ... total.
UploadBodyProgress clampedBodyProgress(std::int64_t sent, std::int64_t total);
// The whole of a non-empty body has gone out and its reply is awaited.
bool awaitingReceipt(const UploadBodyProgress& progress);

}  // namespace kessa
