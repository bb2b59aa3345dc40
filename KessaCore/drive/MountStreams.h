// The handlers of the mount channel's named-stream operations (JournalMountService's table) over
// one file's extended attributes, which the journal keeps as the JSON text `xattrs` of its entry
// (name to base64 bytes). "com.apple.FinderInfo" is shown as the 60-byte stream "AFP_AfpInfo"
// (AfpInfo), "com.apple.ResourceFork" as "AFP_Resource", every other attribute under
// NativeStreamName::encode of its name. Every change hands the whole new map to the drive's
// metadata(), once; a failure stores nothing.
//
// Each handler finds the file (the request's "inode" refreshed, else the entry at its "path"),
// reads its map, then checks the stream's name and, but for "streamReplace", that the stream
// exists, before the operation's own fields. Throws DecodingError when the entry's `xattrs` is
// not a JSON object of strings; KessaFailure 400, 404, 500, 501 or 507 with the messages of
// docs/mount-frames.md; and what the drive throws.
//
// Stateless; two changes of one file must not overlap (the host sends one request at a time).
#pragma once

#include <map>
#include <string>

#include "KessaCore/drive/MountDrive.h"
#include "KessaCore/drive/MountRequest.h"
#include "KessaCore/drive/MountResponse.h"

namespace kessa {

class MountStreams {
 public:
  using Attributes = std::map<std::string, std::string>;  // name to base64 value

  static constexpr std::size_t kMaximumStream = 65536;
  static constexpr std::size_t kMaximumMap = 131072;  // the map as compact JSON
  static constexpr std::size_t kMaximumStreamName = 255;

  // The check before the drive is asked: the request's "inode" when it has one, else its
  // "path" (MountRequestChecks).
  static void checkFile(const MountRequest& request);

  // REQUIRES for each: checkFile passed.
  // "streams": the file's streams in the order of their attribute names.
  static MountResponse list(MountDrive& drive, const MountRequest& request);
  // "streamStat": the file's entry as a file of the stream's size.
  static MountResponse stat(MountDrive& drive, const MountRequest& request);
  // "streamRead": up to "length" bytes from "offset", fewer at the end.
  static MountResponse read(MountDrive& drive, const MountRequest& request);
  // "streamReplace": the stream made to exist and be empty ("AFP_AfpInfo": the default record).
  static MountResponse replace(MountDrive& drive, const MountRequest& request);
  // "streamWrite": "bytes" at "offset", zeros filling any gap.
  static MountResponse write(MountDrive& drive, const MountRequest& request);
  // "streamTruncate": the stream cut or zero-filled to the size "offset".
  static MountResponse truncate(MountDrive& drive, const MountRequest& request);
  // "streamRemove": the attribute gone; the drive's entry as it answers.
  static MountResponse remove(MountDrive& drive, const MountRequest& request);
  // Any other name beginning with "stream": the same lookups, then 400 "Unsupported stream
  // operation." (404 "Stream not found." first when the stream does not exist).
  static MountResponse other(MountDrive& drive, const MountRequest& request);
};

}  // namespace kessa
