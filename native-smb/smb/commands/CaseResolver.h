// Finds the stored letter case of a name, so that a client that spells a name in another case
// (as Windows and macOS clients do) still reaches the stored file. Letter case is compared under
// Unicode simple case folding. Stateless; safe for concurrent use (the file system's own rules
// apply).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native-smb/interface/File.h"
#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/interface/Stat.h"

namespace smb {

class CaseResolver {
 public:
  // A resolved path and, when the lookup already learnt it, what is there.
  struct Found {
    std::string path;
    // True when the lookup told whether `path` exists; `stat` is then its attributes, or none
    // for a name that does not exist. False when the caller must ask the file system.
    bool known = false;
    std::optional<served::Stat> stat;
    // When the lookup can open the file it found (CaseFinder::Stored::open).
    std::function<std::unique_ptr<served::File>()> open;
  };

  // `path` itself when it is "/". On a file system that is a CaseFinder, its stored case, or
  // `path` when it has none or cannot answer. Otherwise `path` itself when it exists; else the
  // path rebuilt element by element from "/",
  // keeping each element whose exact spelling exists and otherwise the folded match of
  // foldedMatch. When some element has no match at all, `path` exactly as it came, so a new
  // file keeps the client's spelling. A failing stat counts as a missing name; failures other
  // than std::system_error pass through.
  static std::string resolve(served::ServedFileSystem& filesystem, const std::string& path);

  // As resolve(), telling what is at the path when a CaseFinder answered: `path` names no
  // stream, so the answer is the one stat() would give. Unknown for "/", on other file
  // systems and when the CaseFinder cannot answer.
  static Found find(served::ServedFileSystem& filesystem, const std::string& path);

  // The child of `folder` whose name equals `name` under simple case folding; among several,
  // the first in byte order. None when there is none or the folder cannot be listed.
  static std::optional<std::string> foldedMatch(served::ServedFileSystem& filesystem,
                                                const std::string& folder, std::string_view name);
};

}  // namespace smb
