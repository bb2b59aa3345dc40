// The mount requests the helper sends its journal host and the replies it reads
// (docs/mount-frames.md). The request always writes "operation", "offset", "length" and
// "replace", and leaves out empty texts and bytes and an absent time, and a slot of the content
// region when it uses none; the reply reader ignores unknown members and takes a missing one as
// empty or zero. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "native-smb/interface/StreamFileSystem.h"
#include "platform/Bytes.h"

namespace nativemount {

// The slot of the content region a request names, and whether its data went there.
struct BridgeSlot {
  std::int64_t index = 0;
  // The count of the write's bytes in the slot, which then stay out of the body.
  std::optional<std::int64_t> bytes;
};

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
  // A "write" the host makes durable before its reply; written only when true.
  bool sync = false;
  // A "replace" of the path's stored letter case; written only when true.
  bool caseless = false;

  // The JSON body: "id" when given, the members in the order above ("sync" and "caseless" only
  // when true), then
  // "slot" and "slotBytes" of `slot`. Throws kessa::EncodingError for a text that is not valid
  // UTF-8.
  kessa::Bytes body(std::optional<BridgeSlot> slot = std::nullopt,
                    std::optional<std::int64_t> id = std::nullopt) const;
};

struct BridgeEntry {
  std::string inode;
  std::string path;
  std::string kind;  // "directory" for a folder
  std::int64_t size = 0;
  std::optional<std::uint16_t> mode;
  double modified = 0;
  // The bytes that hold data, given only for a file holding fewer than its size (sparse).
  std::optional<std::int64_t> allocated;

  bool isDirectory() const { return kind == "directory"; }
};

struct BridgeResponse {
  std::optional<BridgeEntry> entry;
  std::vector<BridgeEntry> entries;
  kessa::Bytes bytes;
  std::int64_t status = 0;  // 0: success
  std::vector<served::StreamInfo> streams;
  // Whether a caseless "replace" found something at the path; none when the reply does not say.
  std::optional<bool> existed;
  // The slot of the content region the reply names, and the count of the data's bytes the host
  // put there; JournalBridge checks both against its request and moves those bytes.
  std::optional<std::int64_t> slot;
  std::optional<std::int64_t> slotBytes;
  // The id of the request the reply answers; none from a host that answers in order.
  std::optional<std::int64_t> id;
  // How many of the reply's bytes decode() placed straight into the caller's buffer (then
  // `bytes` is empty); none when they are in `bytes`.
  std::optional<std::size_t> placed;

  // Throws kessa::DecodingError for a body that is not a JSON object of this shape. Bytes that
  // fit in `into` may be decoded straight into its front (see `placed`), saving a buffer and a
  // copy; `into` may hold anything after a failure.
  static BridgeResponse decode(kessa::ByteView body, std::span<std::uint8_t> into = {});
  // The id a reply body names as its very first member, as the journal host writes it
  // (`{"id":12,...}`); none for any other body, whose id only decode() finds.
  static std::optional<std::int64_t> leadingId(kessa::ByteView body);
};

}  // namespace nativemount
