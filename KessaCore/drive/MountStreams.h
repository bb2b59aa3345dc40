// The named-stream operations of the mount channel over one file's extended attributes, which
// the journal keeps as the JSON text `xattrs` of its entry (name to base64 bytes). "com.apple.
// FinderInfo" is shown as the 60-byte stream "AFP_AfpInfo" (AfpInfo), "com.apple.ResourceFork"
// as "AFP_Resource", every other attribute under NativeStreamName::encode of its name. Every
// change hands the whole new map to the caller's save, once; a failure saves nothing.
// Stateless; two changes of one file must not overlap (the host sends one request at a time).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "KessaCore/drive/MountRequest.h"
#include "KessaCore/drive/MountResponse.h"
#include "KessaCore/records/FileEntry.h"

namespace kessa {

class MountStreams {
 public:
  using Attributes = std::map<std::string, std::string>;  // name to base64 value
  // Stores `attributes` as the whole map of the file `inode` and answers its updated entry.
  using Save = std::function<FileEntry(const std::string& inode, const Attributes& attributes)>;

  static constexpr std::size_t kMaximumStream = 65536;
  static constexpr std::size_t kMaximumMap = 131072;  // the map as compact JSON
  static constexpr std::size_t kMaximumStreamName = 255;

  // Runs "streams", "streamStat", "streamRead", "streamReplace", "streamWrite",
  // "streamTruncate" or "streamRemove" of `request` on `file` (as found for the request).
  // Throws DecodingError when the entry's `xattrs` is not a JSON object of strings; KessaFailure
  // 400, 404, 500, 501 or 507 with the messages of docs/mount-frames.md; and what `save` throws.
  static MountResponse perform(const MountRequest& request, const FileEntry& file,
                               const Save& save);
};

}  // namespace kessa
