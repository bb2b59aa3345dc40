// The symbol a file cell shows for an entry until (or instead of) its preview: "folder" for a
// folder, else chosen by the name's extension in lower case ("photo", "film", "waveform",
// "doc.richtext"), "doc" for any other or none. Stateless; safe for concurrent use.
#pragma once

#include <string_view>

#include "KessaCore/records/FileEntry.h"

namespace varnex {

class FileSymbol {
 public:
  static std::string_view of(const kessa::FileEntry& entry);
};

}  // namespace varnex
