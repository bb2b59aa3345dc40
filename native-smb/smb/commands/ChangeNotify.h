// CHANGE_NOTIFY: a request that waits on a folder handle until a change of the folder (or its
// subtree) is posted to the share's watchers, or the share is invalidated. Runs on the
// connection's request loop; the wait runs on a task of the connection.
#pragma once

#include <cstdint>
#include <optional>

#include "native-smb/smb/Watcher.h"
#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// Registers a watcher for the folder handle and answers STATUS_PENDING; the final reply carries
// the FILE_NOTIFY_INFORMATION records of the changes, or NOTIFY_ENUM_DIR with no records when
// details were lost (a full queue, a list over OutputBufferLength, an invalidation of the share
// since the handle was last told). A request that is cancelled, or whose handle closes or whose
// connection ends, gets no reply of its own. FILE_CLOSED for an unknown handle,
// INVALID_PARAMETER for a file or pipe, INSUFFICIENT_RESOURCES when too many requests wait.
// CompletionFilter is not read: every change of a covered path counts.
Reply changeNotify(Connection& connection, const Request& request);

// The records of `first` and every change still queued in `watcher`, linked as
// FILE_NOTIFY_INFORMATION; none when the outcome is a rescan: `rescan` was set (it is cleared) or
// the records would exceed `outputLimit` (0: no limit). Names are relative to the watched folder.
std::optional<kessa::Bytes> encodeChanges(Watcher& watcher, const Change& first,
                                          std::uint32_t outputLimit);

}  // namespace smb
