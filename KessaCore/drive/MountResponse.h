// One reply of the mount channel as the journal host writes it (docs/mount-frames.md). A
// successful reply never holds `status`; a failed one holds `status` alone. Plain value.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/drive/MountStream.h"
#include "KessaCore/records/FileEntry.h"
#include "platform/Bytes.h"

namespace kessa {

struct MountResponse {
  std::optional<FileEntry> entry;
  std::optional<std::vector<FileEntry>> entries;  // set and empty for an empty folder
  std::optional<Bytes> bytes;
  std::optional<std::int64_t> status;  // only on failure
  std::optional<std::vector<MountStream>> streams;
  // Whether a caseless "replace" found something at the path (emptied, or a folder left as it
  // was) rather than made the file.
  std::optional<bool> existed;
  // The slot of the content region the request named, and the count of the data's bytes put
  // there in place of `bytes` (by a read into the request's `into`, or MountSlots::place).
  std::optional<std::int64_t> slot;
  std::optional<std::int64_t> slotBytes;
  // The bytes that hold data of the files among `entry` and `entries` that hold fewer than
  // their size, by inode: each such entry carries them as "allocated".
  std::map<std::string, std::int64_t> held;
  // The request's "id", written first (`{"id":12,...}`) so the helper finds the exchange
  // before it reads the rest.
  std::optional<std::int64_t> id;

  // The reply to a request that failed with `failure`: its status for a KessaFailure, 500 for
  // anything else. The failure's message is never sent.
  static MountResponse failed(const std::exception_ptr& failure);

  // The frame body of this reply: compact JSON of the fields that are set ("{}" when none), "id"
  // first. A body over MountChannel::kMaximumFrame is replaced by the fixed body {"status":507}
  // (after its "id"). Throws
  // EncodingError when a text of an entry is not valid UTF-8.
  Bytes body() const;
};

}  // namespace kessa
