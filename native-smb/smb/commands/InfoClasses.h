// The information classes QUERY_INFO answers: file classes of an open handle (times, sizes,
// attributes, its name, its one data stream) and volume classes of its share (label, size,
// device, file-system attributes). Stateless.
//
// A file system that offers named streams (StreamFileSystem) is reported with the named-streams
// attribute, and QUERY_INFO lists its streams in class 22 with streams() instead of file().
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "native-smb/interface/Stat.h"
#include "native-smb/interface/StreamFileSystem.h"
#include "native-smb/smb/OpenFile.h"
#include "native-smb/smb/Share.h"
#include "platform/Bytes.h"

namespace smb {

class InfoClasses {
 public:
  // The stat every pipe handle reports: a regular file anyone may read and write, empty.
  static served::Stat pipeStat();

  // The output of file class `infoClass` (4 basic, 5 standard, 6 internal, 7 EA, 8 access,
  // 9 name, 14 position, 17 alignment, 18 all, 22 streams, 34 network open) for `handle`, whose
  // attributes are `stat`; none for any other class.
  static std::optional<kessa::Bytes> file(std::uint8_t infoClass, const OpenFile& handle,
                                          const served::Stat& stat);

  // FileStreamInformation of `streams` in their order: one entry each, named ":" + name +
  // ":$DATA" ("::$DATA" for the unnamed stream, whose name is empty), every entry but the last
  // padded to a multiple of 8. No bytes for no streams.
  static kessa::Bytes streams(const std::vector<served::StreamInfo>& streams);

  // The output of volume class `infoClass` (1 volume, 3 size, 4 device, 5 attributes, 7 full
  // size) of `share`; none for any other class.
  static std::optional<kessa::Bytes> volume(std::uint8_t infoClass, const Share& share,
                                            bool readOnly);
};

}  // namespace smb
