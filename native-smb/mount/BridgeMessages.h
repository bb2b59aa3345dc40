// The mount requests the helper sends its journal host and the replies it reads
// (docs/mount-frames.md). The request always writes "operation", "offset", "length" and
// "replace", and leaves out empty texts and bytes and an absent time; the reply reader ignores
// unknown members and takes a missing one as empty or zero. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native-smb/interface/StreamFilesystem.h"
#include "platform/Bytes.h"

namespace nativemount {

struct BridgeRequest {
  std::string operation;
  std::string path;
  std::string destination;
  std::string inode;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  kessa::Bytes bytes;
  std::optional<double> modified;  // seconds since 1970
  bool replace = false;
  std::string stream;

  // The JSON body, members in the order above. Throws kessa::EncodingError for a text that is
  // not valid UTF-8.
  kessa::Bytes body() const;
};

struct BridgeEntry {
  std::string inode;
  std::string path;
  std::string kind;  // "directory" for a folder
  std::int64_t size = 0;
  std::optional<std::uint16_t> mode;
  double modified = 0;

  bool isDirectory() const { return kind == "directory"; }
};

struct BridgeResponse {
  std::optional<BridgeEntry> entry;
  std::vector<BridgeEntry> entries;
  kessa::Bytes bytes;
  std::int64_t status = 0;  // 0: success
  std::vector<smb::StreamInfo> streams;

  // Throws kessa::DecodingError for a body that is not a JSON object of this shape.
  static BridgeResponse decode(kessa::ByteView body);
};

}  // namespace nativemount
