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

MountStreams::Attributes attributesOf(const FileEntry& file) {
  return json::decode<MountStreams::Attributes>(json::parse(file.xattrs.value_or("{}")));
}

Bytes storedValue(const std::string& base64) {
  auto bytes = decodeBase64(base64);
  if (!bytes) fail(KessaFailure::kInternal, "Invalid stored attribute.");
  return std::move(*bytes);
}

MountResponse listing(const MountStreams::Attributes& attributes) {
  std::vector<std::string> names;
  for (const auto& [name, value] : attributes) names.push_back(name);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return UnicodeText::canonicalOrder(a, b) < 0;
  });
  std::vector<MountStream> streams;
  for (const std::string& name : names) {
    const auto size = static_cast<std::int64_t>(storedValue(attributes.at(name)).size());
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

struct Target {
  std::string attribute;
  bool afp = false;
};

Target targetOf(const MountRequest& request) {
  if (!request.stream) fail(KessaFailure::kInvalidInput, "Missing stream name.");
  const std::string& stream = *request.stream;
  const std::string decoded = NativeStreamName::decode(stream);
  const bool invalid = decoded.empty() || decoded.size() > MountStreams::kMaximumStreamName ||
                       stream.find_first_of(std::string_view(":/\\\0", 4)) != std::string::npos ||
                       decoded.find('/') != std::string::npos || decoded == "$DATA" ||
                       decoded == kFinderInfo || decoded == kResourceFork;
  if (invalid) fail(KessaFailure::kInvalidInput, "Invalid stream name.");
  if (decoded == kAfpInfoStream) return {std::string(kFinderInfo), true};
  if (decoded == kResourceStream) return {std::string(kResourceFork), false};
  return {decoded, false};
}

MountResponse withEntry(FileEntry entry, std::size_t size) {
  entry.kind = "file";
  entry.size = static_cast<std::int64_t>(size);
  MountResponse response;
  response.entry = std::move(entry);
  return response;
}

MountResponse read(const MountRequest& request, const Bytes& value) {
  if (!request.length || *request.length < 0 || *request.length > MountChannel::kMaximumIO ||
      !request.offset || *request.offset < 0) {
    fail(KessaFailure::kInvalidInput, "Invalid stream read.");
  }
  const auto size = static_cast<std::int64_t>(value.size());
  const std::int64_t start = std::min(*request.offset, size);
  const std::int64_t end = std::min(start + *request.length, size);
  MountResponse response;
  response.bytes = Bytes(value.begin() + start, value.begin() + end);
  return response;
}

// The value after a "streamWrite" or "streamTruncate" of `request`.
Bytes changed(const MountRequest& request, Bytes value, bool afp) {
  if (!request.offset || *request.offset < 0) {
    fail(KessaFailure::kInvalidInput, "Invalid stream range.");
  }
  const bool writing = request.operation() == "streamWrite";
  if (writing && (!request.bytes ||
                  request.bytes->size() > static_cast<std::size_t>(MountChannel::kMaximumIO))) {
    fail(KessaFailure::kInvalidInput, "Missing stream bytes.");
  }
  const std::size_t count = writing ? request.bytes->size() : 0;
  const std::size_t limit = afp ? AfpInfo::kRecordSize : MountStreams::kMaximumStream;
  if (*request.offset > static_cast<std::int64_t>(limit) ||
      count > limit - static_cast<std::size_t>(*request.offset)) {
    fail(KessaFailure::kNoSpace, "Attribute size limit exceeded.");
  }
  const auto offset = static_cast<std::size_t>(*request.offset);
  if (writing) {
    if (value.size() < offset + count) value.resize(offset + count, 0);
    std::copy(request.bytes->begin(), request.bytes->end(), value.begin() + offset);
  } else if (afp && offset == 0) {
    value = AfpInfo::record();
  } else {
    value.resize(offset, 0);
  }
  return value;
}

MountResponse save(const FileEntry& file, MountStreams::Attributes attributes, const Target& target,
                   const Bytes& value, const MountStreams::Save& store) {
  const Bytes stored = target.afp ? AfpInfo::finderInfo(value) : value;
  attributes[target.attribute] = encodeBase64(stored);
  OrderedJson map = OrderedJson::object();
  for (const auto& [name, base64] : attributes) map[name] = base64;
  if (JsonWriter::write(map).size() > MountStreams::kMaximumMap) {
    fail(KessaFailure::kNoSpace, "Attribute budget exceeded.");
  }
  return withEntry(store(file.inode, attributes), value.size());
}

}  // namespace

MountResponse MountStreams::perform(const MountRequest& request, const FileEntry& file,
                                    const Save& store) {
  Attributes attributes = attributesOf(file);
  const std::string& operation = request.operation();
  if (operation == "streams") return listing(attributes);
  const Target target = targetOf(request);

  const auto found = attributes.find(target.attribute);
  if (found == attributes.end() && operation != "streamReplace") {
    fail(KessaFailure::kNotFound, "Stream not found.");
  }
  Bytes value;
  if (found != attributes.end()) {
    value = storedValue(found->second);
    if (target.afp) {
      if (value.size() != AfpInfo::kFinderInfoSize) {
        fail(KessaFailure::kInternal, "Invalid Finder information.");
      }
      value = AfpInfo::record(value);
    }
  }

  if (operation == "streamStat") return withEntry(file, value.size());
  if (operation == "streamRead") return read(request, value);
  if (operation == "streamReplace") {
    return save(file, std::move(attributes), target, target.afp ? AfpInfo::record() : Bytes(),
                store);
  }
  if (operation == "streamWrite" || operation == "streamTruncate") {
    return save(file, std::move(attributes), target, changed(request, std::move(value), target.afp),
                store);
  }
  if (operation == "streamRemove") {
    attributes.erase(target.attribute);
    MountResponse response;
    response.entry = store(file.inode, attributes);
    return response;
  }
  fail(KessaFailure::kInvalidInput, "Unsupported stream operation.");
}

}  // namespace kessa
