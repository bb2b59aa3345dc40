// Shared pieces of the offline store tests: entries, a store in a temporary support folder, and
// the outcome of a call as one comparable text.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "KessaCore/offline/OfflineFiles.h"
#include "KessaCore/offline/UnverifiableCopy.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Json.h"
#include "tests/support/OfflineStoreWriter.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa::testing {

inline constexpr std::int64_t kMiB = 1024 * 1024;
inline const std::string kIdentity(64, 'a');
inline const std::string kOtherIdentity(64, 'b');
inline const std::string kUnverifiable = std::string("422 ") + kUnverifiableCopyMessage;

inline FileEntry fileEntry(std::string path, std::string inode, std::optional<std::string> head,
                           std::int64_t size) {
  FileEntry entry;
  entry.drive = "D1";
  entry.path = std::move(path);
  entry.inode = std::move(inode);
  entry.kind = "file";
  entry.head = std::move(head);
  entry.size = size;
  entry.modified = 1'700'000'000.5;
  return entry;
}

inline FileEntry folderEntry(std::string path, std::string inode) {
  FileEntry entry = fileEntry(std::move(path), std::move(inode), std::nullopt, 0);
  entry.kind = "directory";
  return entry;
}

inline const FileEntry kRoot = folderEntry("/", "root-inode");

// "none" when `body` returns; otherwise "<status> <message>" for a KessaFailure, "errno <name>"
// for a std::system_error and "decoding" for a DecodingError.
template <class Body>
std::string outcomeOf(Body body) {
  try {
    body();
    return "none";
  } catch (const KessaFailure& failure) {
    return std::to_string(failure.status()) + " " + failure.message();
  } catch (const std::system_error& error) {
    return std::string("errno ") + ::strerrorname_np(error.code().value());
  } catch (const DecodingError&) {
    return "decoding";
  }
}

inline std::string errnoText(int code) { return std::string("errno ") + ::strerrorname_np(code); }

// A store in a fresh support folder, with a writer for one identity.
struct OfflineStoreFixture {
  TemporaryDirectory support;
  OfflineFiles store{support.path()};
  OfflineStoreWriter writer{store, kIdentity};
};

}  // namespace kessa::testing
