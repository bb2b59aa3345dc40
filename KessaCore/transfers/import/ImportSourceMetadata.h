// A stable snapshot of one source item's permission bits, modification time and extended
// attributes, read under the limits the service accepts. Immutable value; read() is safe for
// concurrent use.
//
// Attribute names: programs on Linux keep their attributes under "user.", which the drive leaves
// out (a drive's "com.example.tag" is stored here as "user.com.example.tag", as exports write
// it). So "user.<name>" is carried as "<name>", and names of the system's own namespaces
// ("security.", "system.", "trusted.": labels and access lists of this computer) are not carried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "KessaCore/transfers/import/ImportFingerprint.h"
#include "KessaCore/transfers/import/ImportSourceSystem.h"

namespace kessa {

struct ImportSourceMetadata {
  // The bound on the attribute name list, on their values in total and on their JSON text.
  static constexpr std::size_t kAttributeLimit = 131072;

  std::int64_t mode = 0;                        // permission bits alone (0 ... 0777)
  double modified = 0;                          // seconds since 1970 with fraction
  std::map<std::string, std::string> xattrs{};  // drive name to Base64 of the value

  // The snapshot of `item`, which must still be the item `expected` describes. Opens it without
  // following a link and reads everything through that one descriptor; attributes that change
  // while read cause up to three attempts. Throws std::system_error from the calls (ELOOP for a
  // link); KessaFailure 400 for a link or special file; 409 "<name> changed during import.
  // Cancel and import it again." when the item is not `expected` or changes identity while
  // read; 409 "The file's attributes are changing. Retry after it finishes saving." after three
  // unstable attempts; 413 "This file's extended attributes or resource fork exceed the
  // supported size. The import has stopped without publishing an incomplete copy."; 422 "The
  // file has an unsupported extended attribute name."; 400 "Invalid modification date." for a
  // time the journal refuses.
  static ImportSourceMetadata read(const std::filesystem::path& item,
                                   const ImportFingerprint& expected,
                                   ImportSourceSystem& system = ImportSourceSystem::real());

  // The carried attributes of the open `descriptor`; empty where the file system keeps none.
  // Throws the failures of read() about attributes, and std::system_error (ERANGE or ENODATA
  // when an attribute changed size or vanished meanwhile).
  static std::map<std::string, std::string> attributes(int descriptor, ImportSourceSystem& system);
};

}  // namespace kessa
