#include "KessaCore/namespace/NamespaceNode.h"

namespace kessa {
namespace {

// Member names of the stored record: stored in every journal, never change.
constexpr const char* kBase = "base";
constexpr const char* kCopySource = "copySource";
constexpr const char* kEntry = "entry";
constexpr const char* kLast = "last";
constexpr const char* kBarrier = "barrier";
constexpr const char* kDeleted = "deleted";
constexpr const char* kListed = "listed";
constexpr const char* kObservedAt = "observedAt";

std::optional<Uuid> uuidMember(const Json& object, const char* key) {
  const auto text = json::optional<std::string>(object, key);
  if (!text) return std::nullopt;
  auto id = Uuid::parse(*text);
  if (!id) throw DecodingError(std::string("key \"") + key + "\": expected a UUID");
  return id;
}

std::size_t encodedLength(const FileEntry& entry) {
  return JsonWriter::write(NamespaceNode::entryJson(entry)).size();
}

}  // namespace

JournalVersion NamespaceNode::version() const {
  if (last) return JournalVersion::result(*last);
  return JournalVersion::remote(base && base->head ? *base->head : std::string());
}

OrderedJson NamespaceNode::entryJson(const FileEntry& entry) {
  OrderedJson object{
      {"drive", entry.drive}, {"path", entry.path}, {"inode", entry.inode}, {"kind", entry.kind}};
  if (entry.head) object["head"] = *entry.head;
  object["size"] = entry.size;
  object["modified"] = entry.modified;
  if (entry.mode) object["mode"] = *entry.mode;
  if (entry.xattrs) object["xattrs"] = *entry.xattrs;
  return object;
}

Bytes NamespaceNode::record() const {
  OrderedJson object = OrderedJson::object();
  if (base) object[kBase] = entryJson(*base);
  if (copySource) object[kCopySource] = entryJson(*copySource);
  object[kEntry] = entryJson(entry);
  if (last) object[kLast] = last->text();
  if (barrier) object[kBarrier] = barrier->text();
  object[kDeleted] = deleted;
  object[kListed] = listed;
  if (observedAt) object[kObservedAt] = *observedAt;
  return bytesOf(JsonWriter::write(object));
}

NamespaceNode NamespaceNode::fromRecord(ByteView record) {
  const Json object = json::parse(record);
  return NamespaceNode{
      .base = json::optional<FileEntry>(object, kBase),
      .copySource = json::optional<FileEntry>(object, kCopySource),
      .entry = json::required<FileEntry>(object, kEntry),
      .last = uuidMember(object, kLast),
      .barrier = uuidMember(object, kBarrier),
      .deleted = json::required<bool>(object, kDeleted),
      .listed = json::required<bool>(object, kListed),
      .observedAt = json::optional<double>(object, kObservedAt),
  };
}

std::int64_t NamespaceNode::cost() const {
  std::size_t larger = encodedLength(entry);
  if (base) {
    larger = std::max(larger, encodedLength(*base));
  } else if (copySource) {
    larger = std::max(larger, encodedLength(*copySource));
  }
  const auto kilobytes = static_cast<std::int64_t>((larger + 1023) / 1024);
  return kCostBase + kCostPerKilobyte * kilobytes;
}

}  // namespace kessa
