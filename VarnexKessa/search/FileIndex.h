// What the launcher's local search asks of an index of this computer's files: bring it up to
// date, find names, and say when the indexed folders changed. Two forms: FolderWalkIndex (a
// bounded walk of the folders, watched by inotify) and TrackerIndex (the desktop's search index
// over D-Bus). Each form states its own thread-safety.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnex {

// One file or folder the index holds. Immutable value.
struct IndexedFile {
  std::string path;          // absolute
  std::int64_t changed = 0;  // the last change of its content, nanoseconds since 1970

  friend bool operator==(const IndexedFile&, const IndexedFile&) = default;
};

class FileIndex {
 public:
  virtual ~FileIndex() = default;

  // Brings the index up to date where the form needs it. Throws KessaFailure 503 when the form
  // cannot run at all (no folder to walk, no index service); an index that ran before keeps
  // its last contents then.
  virtual void refresh() = 0;
  // At most `limit` entries whose name (last path component) contains `query`, ignoring case and
  // diacritics, newest change first (equal times by path). Nothing for an empty query. Throws
  // KessaFailure 503 when the form cannot answer.
  virtual std::vector<IndexedFile> find(std::string_view query, std::size_t limit) = 0;
  // A descriptor that turns readable when indexed folders changed (call refresh(), then find()
  // again), or -1 when the form has none. Owned by the index.
  virtual int changeDescriptor() const = 0;
};

}  // namespace varnex
