/*
 * Serves named-stream operations by rewriting one JSON map of base64 values held in a file's
 * entry. A request passes through fileOf(), attributesOf() and targetOf(), which openStream()
 * gathers into an Opened; existing() adds the demand that the stream is there. Writes, truncations
 * and replacements then build a whole new value and end in save(), while a removal hands the
 * reduced map to the drive itself. Nothing is kept between calls, so each change starts from the
 * entry just fetched, and checkFile() must have passed first.
 */
#include "KessaCore/drive/MountStreams.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "KessaCore/drive/AfpInfo.h"
#include "KessaCore/drive/MountRequestChecks.h"
#include "KessaCore/drive/NativeStreamName.h"
#include "KessaCore/journal/JsonWriter.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Base64.h"
#include "platform/Json.h"
#include "platform/MountChannel.h"
#include "platform/UnicodeText.h"

namespace kessa {
namespace {

// Stored attribute names: never change.
constexpr std::string_view kFinderInfo = "com.apple.FinderInfo";
constexpr std::string_view kResourceFork = "com.apple.ResourceFork";
constexpr std::string_view kAfpInfoStream = "AFP_AfpInfo";
constexpr std::string_view kResourceStream = "AFP_Resource";

[[noreturn]] void fail(std::int64_t status, const char* message) {
  throw KessaFailure(status, message);
}

// An entry without xattrs reads as an empty map, so it lists no streams and is not an error.
MountStreams::Attributes attributesOf(const FileEntry& file) {
  return json::decode<MountStreams::Attributes>(json::parse(file.xattrs.value_or("{}")));
}

Bytes storedValue(const std::string& base64) {
  auto bytes = decodeBase64(base64);
  if (!bytes) fail(KessaFailure::kInternal, "Invalid stored attribute.");
  return std::move(*bytes);
}

// Every value is decoded to learn its size, so a single value that is not base64 fails the whole
// listing. Sorting uses the attribute names before translation: AFP_Resource stands where
// com.apple.ResourceFork sorts.
MountResponse listing(const MountStreams::Attributes& attributes) {
  std::vector<std::string> names;
  for (const auto& [name, value] : attributes) names.push_back(name);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return UnicodeText::canonicalOrder(a, b) < 0;
  });
  std::vector<MountStream> streams;
  for (const std::string& name : names) {
    const auto size = static_cast<std::int64_t>(storedValue(attributes.at(name)).size());
    // Clients see the full record, so its size is reported here and not that of the stored Finder
    // information.
    if (name == kFinderInfo) {
      streams.push_back({std::string(kAfpInfoStream), AfpInfo::kRecordSize});
    } else if (name == kResourceFork) {
      streams.push_back({std::string(kResourceStream), size});
    } else {
      streams.push_back({NativeStreamName::encode(name), size});
    }
  }
  MountResponse response;
  response.streams = std::move(streams);
  return response;
}

// The map key a stream name leads to, and whether its value must be converted between the stored
// Finder information and the record clients see.
struct Target {
  std::string attribute;
  bool afp = false;
};

Target targetOf(const MountRequest& request) {
  if (!request.stream) fail(KessaFailure::kInvalidInput, "Missing stream name.");
  const std::string& stream = *request.stream;
  const std::string decoded = NativeStreamName::decode(stream);
  // The separators are looked for in the name as sent, before decoding, and the explicit length 4
  // makes the NUL count. A ':' sent as U+F022 therefore passes and decodes to an attribute name
  // holding ':'. The two Apple attribute names are refused because they are reached through their
  // AFP names, which keeps the record conversion from being bypassed. The length limit counts
  // decoded bytes, not characters.
  const bool invalid = decoded.empty() || decoded.size() > MountStreams::kMaximumStreamName ||
                       stream.find_first_of(std::string_view(":/\\\0", 4)) != std::string::npos ||
                       decoded.find('/') != std::string::npos || decoded == "$DATA" ||
                       decoded == kFinderInfo || decoded == kResourceFork;
  if (invalid) fail(KessaFailure::kInvalidInput, "Invalid stream name.");
  if (decoded == kAfpInfoStream) return {std::string(kFinderInfo), true};
  if (decoded == kResourceStream) return {std::string(kResourceFork), false};
  return {decoded, false};
}

// REQUIRES: MountStreams::checkFile passed.
FileEntry fileOf(MountDrive& drive, const MountRequest& request) {
  return request.inode ? drive.refreshedEntry(*request.inode) : drive.entryAt(*request.path);
}

// What an operation on one stream starts from: its file, the file's map, the attribute the
// stream names and its value, none when the attribute is absent (an AFP value as its record).
struct Opened {
  FileEntry file;
  MountStreams::Attributes attributes;
  Target target;
  std::optional<Bytes> value;
};

// An absent attribute is not an error here: value stays empty and the target is still filled in,
// which replace() needs to create a stream.
Opened openStream(MountDrive& drive, const MountRequest& request) {
  FileEntry file = fileOf(drive, request);
  MountStreams::Attributes attributes = attributesOf(file);
  Opened stream{std::move(file), std::move(attributes), targetOf(request), std::nullopt};
  const auto found = stream.attributes.find(stream.target.attribute);
  if (found == stream.attributes.end()) return stream;
  Bytes value = storedValue(found->second);
  if (stream.target.afp) {
    // Only a value of exactly the Finder information's size can be wrapped into a record; any
    // other size is reported as damaged storage.
    if (value.size() != AfpInfo::kFinderInfoSize) {
      fail(KessaFailure::kInternal, "Invalid Finder information.");
    }
    value = AfpInfo::record(value);
  }
  stream.value = std::move(value);
  return stream;
}

// The same for an operation of a stream that must exist.
Opened existing(MountDrive& drive, const MountRequest& request) {
  Opened stream = openStream(drive, request);
  if (!stream.value) fail(KessaFailure::kNotFound, "Stream not found.");
  return stream;
}

// The entry describes the stream as if it were a file, so the size of the file's own content is
// overwritten.
MountResponse withEntry(FileEntry entry, std::size_t size) {
  entry.kind = "file";
  entry.size = static_cast<std::int64_t>(size);
  MountResponse response;
  response.entry = std::move(entry);
  return response;
}

// The offset of a write or truncation, and its end within the stream's limit.
std::size_t offsetWithin(const MountRequest& request, std::size_t count, bool afp) {
  const std::size_t limit = afp ? AfpInfo::kRecordSize : MountStreams::kMaximumStream;
  // The offset is compared first so that the subtraction cannot wrap. With the limit 65536 and
  // offset 65000, a count of 536 passes and 537 fails.
  if (*request.offset > static_cast<std::int64_t>(limit) ||
      count > limit - static_cast<std::size_t>(*request.offset)) {
    fail(KessaFailure::kNoSpace, "Attribute size limit exceeded.");
  }
  return static_cast<std::size_t>(*request.offset);
}

// Must run before offsetWithin(), which dereferences the offset and casts it to an unsigned type.
void checkOffset(const MountRequest& request) {
  if (!request.offset || *request.offset < 0) {
    fail(KessaFailure::kInvalidInput, "Invalid stream range.");
  }
}

// Stores `value` as the stream's new value, in one metadata change of the whole map.
MountResponse save(MountDrive& drive, Opened stream, const Bytes& value) {
  // Only the Finder information of an AFP record is stored; openStream() builds the record again
  // from it at the next access.
  const Bytes stored = stream.target.afp ? AfpInfo::finderInfo(value) : value;
  stream.attributes[stream.target.attribute] = encodeBase64(stored);
  OrderedJson map = OrderedJson::object();
  for (const auto& [name, base64] : stream.attributes) map[name] = base64;
  // The budget covers names, quotes and base64 text, not raw bytes. A full stream of 65536 bytes
  // takes over 87000 characters, so two of them cannot share one map of 131072.
  if (JsonWriter::write(map).size() > MountStreams::kMaximumMap) {
    fail(KessaFailure::kNoSpace, "Attribute budget exceeded.");
  }
  // The reported size is that of the value as the client sees it, which for an AFP stream differs
  // from what was stored.
  return withEntry(drive.metadata(stream.file.inode, std::nullopt, stream.attributes),
                   value.size());
}

}  // namespace

void MountStreams::checkFile(const MountRequest& request) {
  // When both are present the inode wins and the path is not checked, matching the choice in
  // fileOf().
  if (request.inode) {
    MountRequestChecks::identity(request);
  } else {
    MountRequestChecks::checkedPath(request.path);
  }
}

MountResponse MountStreams::list(MountDrive& drive, const MountRequest& request) {
  return listing(attributesOf(fileOf(drive, request)));
}

MountResponse MountStreams::stat(MountDrive& drive, const MountRequest& request) {
  Opened stream = existing(drive, request);
  return withEntry(std::move(stream.file), stream.value->size());
}

MountResponse MountStreams::read(MountDrive& drive, const MountRequest& request) {
  // The lookup comes before the range check, so a missing stream answers 404 even when the range
  // is invalid too.
  const Bytes value = std::move(*existing(drive, request).value);
  if (!request.length || *request.length < 0 || *request.length > MountChannel::kMaximumIO ||
      !request.offset || *request.offset < 0) {
    fail(KessaFailure::kInvalidInput, "Invalid stream read.");
  }
  const auto size = static_cast<std::int64_t>(value.size());
  // Clamping the start first keeps the sum below from overflowing. For 100 stored bytes, offset 90
  // and length 50 give bytes 90 to 99; offset 200 gives an empty result, not an error.
  const std::int64_t start = std::min(*request.offset, size);
  const std::int64_t end = std::min(start + *request.length, size);
  MountResponse response;
  response.bytes = Bytes(value.begin() + start, value.begin() + end);
  return response;
}

MountResponse MountStreams::replace(MountDrive& drive, const MountRequest& request) {
  // Uses openStream() and not existing(), since this operation may create the stream.
  Opened stream = openStream(drive, request);
  const Bytes empty = stream.target.afp ? AfpInfo::record() : Bytes();
  return save(drive, std::move(stream), empty);
}

MountResponse MountStreams::write(MountDrive& drive, const MountRequest& request) {
  Opened stream = existing(drive, request);
  checkOffset(request);
  if (!request.bytes ||
      request.bytes->size() > static_cast<std::size_t>(MountChannel::kMaximumIO)) {
    fail(KessaFailure::kInvalidInput, "Missing stream bytes.");
  }
  const std::size_t offset = offsetWithin(request, request.bytes->size(), stream.target.afp);
  Bytes value = std::move(*stream.value);
  // The value only grows here, so a write inside it keeps the tail. Writing 5 bytes at offset 20
  // of a 10-byte stream gives 25 bytes, with 10 to 19 zero.
  if (value.size() < offset + request.bytes->size()) value.resize(offset + request.bytes->size());
  std::copy(request.bytes->begin(), request.bytes->end(), value.begin() + offset);
  return save(drive, std::move(stream), value);
}

MountResponse MountStreams::truncate(MountDrive& drive, const MountRequest& request) {
  Opened stream = existing(drive, request);
  checkOffset(request);
  // The offset field carries the new size, so the count is 0 and a size equal to the limit is
  // allowed.
  const std::size_t size = offsetWithin(request, 0, stream.target.afp);
  Bytes value = std::move(*stream.value);
  // An AFP record emptied is the default record: its fixed fields stay.
  if (stream.target.afp && size == 0) {
    value = AfpInfo::record();
  } else {
    value.resize(size, 0);
  }
  return save(drive, std::move(stream), value);
}

MountResponse MountStreams::remove(MountDrive& drive, const MountRequest& request) {
  Opened stream = existing(drive, request);
  // The map only shrinks, so no budget check is needed.
  stream.attributes.erase(stream.target.attribute);
  MountResponse response;
  response.entry = drive.metadata(stream.file.inode, std::nullopt, stream.attributes);
  return response;
}

MountResponse MountStreams::other(MountDrive& drive, const MountRequest& request) {
  // Called only for what it throws; its result is dropped.
  existing(drive, request);
  fail(KessaFailure::kInvalidInput, "Unsupported stream operation.");
}

}  // namespace kessa
