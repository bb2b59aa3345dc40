// One import as the queue, the import panel and the app see it: where it goes, where it stands
// and its progress as of the last checkpoint. Identified by `id`, which also names its archive
// row and its transfer. Stored as JSON in the import archive. Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KessaCore/network/ImportRetryState.h"
#include "KessaCore/transfers/import/ImportProgress.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

namespace kessa {

struct ImportJob {
  // In their declared order; each is stored as its name ("queued", ...): never change.
  enum class State {
    queued,      // waiting for its turn
    preparing,   // its source is being scanned
    uploading,   // its requests are being sent
    pausing,     // pause asked while a request or scan runs
    paused,      // stopped; can be resumed
    waiting,     // held for the connection or its retry time
    cancelling,  // the unfinished upload is being removed
    failed,      // stopped by a failure that is not retried; `error` says which
    complete,    // published
    cancelled,   // the unfinished upload is removed
  };

  Uuid id{Uuid::Octets{}};
  std::string name{};         // last path component of the imported item
  std::string drive{};        // the target drive
  std::string destination{};  // the target folder's path in the drive
  State state = State::queued;
  ImportProgress progress{};
  std::int64_t bytesPerSecond = 0;
  std::optional<std::string> error{};
  bool cancellationRequested = false;
  std::optional<ImportRetryState> retry{};

  // True exactly for complete and cancelled.
  bool finished() const;
  // True exactly for queued, preparing, uploading and waiting.
  bool canPause() const;
  // Neither paused, failed nor finished.
  bool active() const;

  static std::string_view text(State state);
  // None for a text that names no state.
  static std::optional<State> stateNamed(std::string_view text);

  friend bool operator==(const ImportJob&, const ImportJob&) = default;

  // "error" and "retry" may be missing; every other key is required and the state must be one
  // of the ten texts. Throws DecodingError otherwise.
  static ImportJob fromJson(const Json& object);
  Json toJson() const;
};

}  // namespace kessa
