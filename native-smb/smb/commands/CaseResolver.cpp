/*
 * Turns a client's spelling of a path into the stored one. On a CaseFinder, resolve() goes through
 * find(), which asks the finder once; on other file systems find() goes through resolve(), which
 * probes with stat and lists a folder only where an exact spelling is absent. The two conditions
 * exclude each other, so the mutual calls end.
 */
#include "native-smb/smb/commands/CaseResolver.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "native-smb/interface/CaseFinder.h"
#include "native-smb/smb/SmbPath.h"
#include "platform/UnicodeText.h"

namespace smb {
namespace {

bool exists(served::ServedFileSystem& filesystem, const std::string& path) {
  try {
    filesystem.stat(path);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

CaseResolver::Found CaseResolver::find(served::ServedFileSystem& filesystem,
                                       const std::string& path) {
  auto* finder = dynamic_cast<served::CaseFinder*>(&filesystem);
  if (path == "/" || finder == nullptr) return {resolve(filesystem, path), false, std::nullopt, {}};
  try {
    std::optional<served::CaseFinder::Stored> stored = finder->storedCase(path);
    // An empty answer means the name is known to be absent; a throw means the finder could not
    // tell, hence the different `known` below.
    if (!stored) return {path, true, std::nullopt, {}};
    return {std::move(stored->path), true, stored->stat, std::move(stored->open)};
  } catch (const std::system_error&) {
    return {path, false, std::nullopt, {}};
  }
}

std::string CaseResolver::resolve(served::ServedFileSystem& filesystem, const std::string& path) {
  if (path == "/") return path;
  if (dynamic_cast<served::CaseFinder*>(&filesystem) != nullptr) return find(filesystem, path).path;
  if (exists(filesystem, path)) return path;
  std::string rebuilt = "/";
  // Skips the leading slash: "/Docs/a.txt" gives "Docs" from 1 to 5, then "a.txt" from 6.
  std::size_t start = 1;
  while (start < path.size()) {
    // For the last element the search yields npos, which is cut to the path's length; `start` then
    // passes the end and the loop stops.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string element = path.substr(start, end - start);
    std::string joined = SmbPath::join(rebuilt, element);
    if (!exists(filesystem, joined)) {
      const std::optional<std::string> match = foldedMatch(filesystem, rebuilt, element);
      // Earlier matches are dropped too: if "docs" matched "Docs" but "new" has no match, the
      // result is still "/docs/new".
      if (!match) return path;
      joined = SmbPath::join(rebuilt, *match);
    }
    rebuilt = std::move(joined);
    start = end + 1;
  }
  return rebuilt;
}

std::optional<std::string> CaseResolver::foldedMatch(served::ServedFileSystem& filesystem,
                                                     const std::string& folder,
                                                     std::string_view name) {
  std::vector<served::DirEntry> entries;
  try {
    entries = filesystem.listDir(folder);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  const std::string folded = kessa::UnicodeText::simpleCaseFolded(name);
  std::optional<std::string> first;
  for (const served::DirEntry& entry : entries) {
    if (kessa::UnicodeText::simpleCaseFolded(entry.name) != folded) continue;
    // Taking the smallest name makes the choice independent of the listing order: "README" wins
    // over "Readme".
    if (!first || entry.name < *first) first = entry.name;
  }
  return first;
}

}  // namespace smb
