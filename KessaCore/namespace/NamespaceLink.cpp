/*
 * Converts a link to JSON bytes and back, with both directions sharing the same key names so that
 * stored records stay readable.
 */
#include "KessaCore/namespace/NamespaceLink.h"

namespace kessa {
namespace {

// Member names of the stored record: stored in every journal, never change.
constexpr const char* kId = "id";
constexpr const char* kInode = "inode";
constexpr const char* kCommand = "command";
constexpr const char* kPayloadCount = "payloadCount";

}  // namespace

Bytes NamespaceLink::record() const {
  const OrderedJson object{{kId, id.text()},
                           {kInode, inode},
                           {kCommand, command.toJson()},
                           {kPayloadCount, payloadCount}};
  return bytesOf(JsonWriter::write(object));
}

NamespaceLink NamespaceLink::fromRecord(ByteView record) {
  const Json object = json::parse(record);
  const auto id = Uuid::parse(json::required<std::string>(object, kId));
  // The member is present and is text by now; this refuses text that does not parse as a UUID.
  if (!id) throw DecodingError("key \"id\": expected a UUID");
  // Tested before at() so that a missing command is reported as a DecodingError.
  if (!object.contains(kCommand)) throw DecodingError("missing key \"command\"");
  return NamespaceLink{
      .id = *id,
      .inode = json::required<std::string>(object, kInode),
      .command = JournalCommand::fromJson(object.at(kCommand)),
      .payloadCount = json::required<std::int64_t>(object, kPayloadCount),
  };
}

}  // namespace kessa
