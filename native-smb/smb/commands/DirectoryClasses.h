// The directory information classes QUERY_DIRECTORY answers with: one entry per listed name, in
// FileDirectoryInformation (1), FileFullDirectoryInformation (2), FileBothDirectoryInformation
// (3), FileNamesInformation (12), FileIdBothDirectoryInformation (37) or
// FileIdFullDirectoryInformation (38). An entry is its class's fixed part and the name in
// UTF-16LE, padded with zero bytes to a multiple of 8; its NextEntryOffset is its own length,
// which the caller sets to 0 in the last entry of a reply. FileIndex is 0, there are no short
// names and no extended attributes. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "native-smb/interface/Stat.h"
#include "platform/Bytes.h"

namespace smb {

class DirectoryClasses {
 public:
  // The entry for `name` with attributes `stat` (read-only as FileReport says for a tree that
  // is `readOnly`) in class `infoClass`; none for a class other than the six.
  static std::optional<kessa::Bytes> encode(std::uint8_t infoClass, std::string_view name,
                                            const served::Stat& stat, bool readOnly);
};

}  // namespace smb
