// Names of named streams as CREATE carries them: a file name, ":", the stream name, and
// optionally ":$DATA" ("docs\a.txt:s", "a.txt:s:$DATA"); "a.txt::$DATA" names the file's
// unnamed data, which is the file itself. Used only where the file system offers named streams.
// Stateless; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace smb {

class StreamName {
 public:
  struct Parsed {
    std::string path;    // the file's contract path (as SmbPath::toFilesystem gives it)
    std::string stream;  // empty for the unnamed stream: the file itself
  };

  // The file and stream `name` addresses, or none for a refused name: more than two ":" parts
  // after the file name; a second part other than "$DATA" (in any case); a stream name holding
  // "/", "\" or a zero character, one that is exactly "$DATA", or an empty one without a
  // "$DATA" part. The stream name keeps its letter case.
  static std::optional<Parsed> parse(std::string_view name);
};

}  // namespace smb
