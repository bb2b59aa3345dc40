/*
 * Turns a node into its stored JSON record and back, and works out the metadata charge along the
 * way. encode writes each distinct entry once and builds the record from those texts, whose
 * lengths also give the cost. fromRecord reads the same member names, so both directions must stay
 * in step.
 */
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

// An absent member gives none, but a malformed one throws: dropping a bad "last" silently would
// make a node with a pending change look clean.
std::optional<Uuid> uuidMember(const Json& object, const char* key) {
  const auto text = json::optional<std::string>(object, key);
  if (!text) return std::nullopt;
  auto id = Uuid::parse(*text);
  if (!id) throw DecodingError(std::string("key \"") + key + "\": expected a UUID");
  return id;
}

}  // namespace

// A pending change takes precedence, so successive saved changes chain on each other instead of
// all expecting the service's head.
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

NamespaceNode::Encoded NamespaceNode::encode() const {
  // The entries' texts are written once and used both in the record and for the charge; a base
  // equal to the entry (a clean node as listed) shares its text.
  const std::string entryText = JsonWriter::write(entryJson(entry));
  std::optional<std::string> baseText;
  if (base) baseText = *base == entry ? entryText : JsonWriter::write(entryJson(*base));
  std::optional<std::string> copyText;
  if (copySource) copyText = JsonWriter::write(entryJson(*copySource));

  std::string text = "{";
  const auto member = [&text](const char* key, std::string_view value) {
    // A size of 1 means that only the opening brace is there, so the first member gets no comma.
    if (text.size() > 1) text += ',';
    text += '"';
    text += key;
    text += "\":";
    text += value;
  };
  const auto quoted = [](const Uuid& id) { return '"' + id.text() + '"'; };
  if (baseText) member(kBase, *baseText);
  if (copyText) member(kCopySource, *copyText);
  member(kEntry, entryText);
  if (last) member(kLast, quoted(*last));
  if (barrier) member(kBarrier, quoted(*barrier));
  member(kDeleted, deleted ? "true" : "false");
  member(kListed, listed ? "true" : "false");
  if (observedAt) member(kObservedAt, JsonWriter::number(*observedAt));
  text += '}';

  // The copy source counts only when there is no base, even though the record holds both if both
  // are set.
  std::size_t larger = entryText.size();
  if (baseText) {
    larger = std::max(larger, baseText->size());
  } else if (copyText) {
    larger = std::max(larger, copyText->size());
  }
  // Rounds up to whole kilobytes: 1,024 bytes give 1 and cost 2,560, while 1,025 give 2 and cost
  // 4,608.
  const auto kilobytes = static_cast<std::int64_t>((larger + 1023) / 1024);
  return Encoded{.record = bytesOf(text), .cost = kCostBase + kCostPerKilobyte * kilobytes};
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

}  // namespace kessa
