// The browser's order of one listing, with every comparison key made once when the listing
// arrives, so that sorting 10,000 entries compares bytes only:
//   - names and extensions by an ICU collator of the user's locale with numeric collation and
//     secondary strength (case ignored, accents and digit runs by value count); under the C or
//     POSIX locale, the root order;
//   - paths by the code points of their NFC form (ICU Normalizer2), locale-free;
//   - the extension is the text after the name's last ".", empty without one.
// Immutable after construction; the collator is used only while constructing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"

namespace varnex {

class ListingOrder {
 public:
  // The sort keys the browser knows; any other text sorts as kName. Stored: never change.
  static constexpr const char* kName = "Name";
  static constexpr const char* kType = "Type";
  static constexpr const char* kDateModified = "Date modified";
  static constexpr const char* kSize = "Size";

  // Keys of every entry of `files` (which must outlive the order).
  explicit ListingOrder(const std::vector<kessa::FileEntry>& files);

  // Sorts `indices` (into the listing) for the sort key `sort`: folders first when
  // `foldersFirst` (in both directions), then the key in the direction `ascending`; equal sizes or
  // dates fall back to the name, equal names or extensions to the path, which always ascends.
  void sort(std::vector<std::size_t>& indices, const std::string& sort, bool ascending,
            bool foldersFirst) const;

 private:
  struct Keys {
    std::string name;       // collation key of the name
    std::string extension;  // collation key of the extension
    std::string path;       // the path's NFC form, UTF-8 (byte order is code-point order)
  };

  const std::vector<kessa::FileEntry>& files_;
  std::vector<Keys> keys_;
};

}  // namespace varnex
