// The information classes QUERY_INFO answers: file classes of an open handle (times, sizes,
// attributes, its name, its one data stream) and volume classes of its share (label, size,
// device, file-system attributes). Stateless.
#pragma once

#include <cstdint>
#include <optional>

#include "native-smb/interface/Stat.h"
#include "native-smb/smb/OpenFile.h"
#include "native-smb/smb/Share.h"
#include "platform/Bytes.h"

namespace smb {

class InfoClasses {
 public:
  // The stat every pipe handle reports: a regular file anyone may read and write, empty.
  static Stat pipeStat();

  // The output of file class `infoClass` (4 basic, 5 standard, 6 internal, 7 EA, 8 access,
  // 9 name, 14 position, 17 alignment, 18 all, 22 streams, 34 network open) for `handle`, whose
  // attributes are `stat`; none for any other class.
  static std::optional<kessa::Bytes> file(std::uint8_t infoClass, const OpenFile& handle,
                                          const Stat& stat);

  // The output of volume class `infoClass` (1 volume, 3 size, 4 device, 5 attributes, 7 full
  // size) of `share`; none for any other class.
  static std::optional<kessa::Bytes> volume(std::uint8_t infoClass, const Share& share,
                                            bool readOnly);
};

}  // namespace smb
