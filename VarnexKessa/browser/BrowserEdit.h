// A pending edit of the browser, whose sheet is open while the browser holds it: rename or move
// an entry, create a drive ("location") or a folder in the folder on show. Each opening has an id
// of its own. A plain value.
#pragma once

#include <optional>
#include <utility>

#include "KessaCore/records/FileEntry.h"
#include "platform/Uuid.h"

namespace varnex {

struct BrowserEdit {
  enum class Kind { rename, move, location, folder };

  kessa::Uuid id = kessa::Uuid::random();
  Kind kind = Kind::folder;
  // The entry renamed or moved; none for location and folder.
  std::optional<kessa::FileEntry> entry;

  static BrowserEdit rename(kessa::FileEntry entry) { return of(Kind::rename, std::move(entry)); }
  static BrowserEdit move(kessa::FileEntry entry) { return of(Kind::move, std::move(entry)); }
  static BrowserEdit location() { return of(Kind::location, std::nullopt); }
  static BrowserEdit folder() { return of(Kind::folder, std::nullopt); }

  static BrowserEdit of(Kind kind, std::optional<kessa::FileEntry> entry) {
    BrowserEdit edit;
    edit.kind = kind;
    edit.entry = std::move(entry);
    return edit;
  }

  friend bool operator==(const BrowserEdit&, const BrowserEdit&) = default;
};

}  // namespace varnex
