/*
 * Starts an import's saved state, converts it to and from JSON, and checks it against a list of
 * nodes. fromJson() only makes sure that the fields are present and decode. The rules that tie
 * them to each other and to the nodes belong to validate(), so a restored checkpoint has to pass
 * through both, in that order.
 */
#include "KessaCore/transfers/import/ImportCheckpoint.h"

#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/transfers/import/ImportSourceUrl.h"
#include "platform/FileUrl.h"
#include "platform/UnicodeText.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

[[noreturn]] void refuse(const char* message) {
  throw KessaFailure(KessaFailure::kInternal, message);
}

constexpr const char* kInvalidCheckpoint =
    "Invalid import checkpoint. Saved data has been preserved.";

// A size of 100 allows offsets from 0 to 100, and a negative size allows only 0. A node without an
// entry is judged by its offset alone.
bool nodeFits(const ImportNode& node, const ImportCheckpoint& checkpoint) {
  if (node.offset < 0) return false;
  if (node.fingerprint.size >= 0 ? node.offset > node.fingerprint.size : node.offset != 0) {
    return false;
  }
  if (!node.entry) return true;
  // Canonical equality lets an accented letter stored composed match the same letter stored
  // decomposed. The root's relative path is empty, so its entry must sit exactly at the staging
  // path.
  return UnicodeText::canonicallyEqual(node.entry->drive, checkpoint.drive) &&
         UnicodeText::canonicallyEqual(node.entry->path, checkpoint.staging + node.relative);
}

}  // namespace

ImportCheckpoint ImportCheckpoint::begin(const std::filesystem::path& source,
                                         const std::string& drive, const std::string& directory) {
  // Dropping the lone slash avoids a double one: a.txt goes to /a.txt for "/" and to /Docs/a.txt
  // for "/Docs".
  const std::string base = directory == "/" ? std::string() : directory;
  ImportCheckpoint checkpoint;
  checkpoint.source = source;
  checkpoint.drive = drive;
  checkpoint.staging = base + "/" + kStagingPrefix + Uuid::random().text();
  checkpoint.destination = base + "/" + source.filename().string();
  return checkpoint;
}

void ImportCheckpoint::validate(const std::vector<ImportNode>& nodes) const {
  const auto count = static_cast<std::int64_t>(nodes.size());
  const ImportProgress& p = progress;
  if (count != nodeCount || position < 0 || position > count) refuse(kInvalidCheckpoint);
  // A prepared import has at least one node. Before that there can be neither nodes nor a pending
  // request.
  if (p.prepared ? count < 1 : (count != 0 || pending)) refuse(kInvalidCheckpoint);
  if ((p.complete && p.cancelled) || ((p.complete || p.cancelled) && pending)) {
    refuse(kInvalidCheckpoint);
  }
  if (p.bytes < 0 || p.totalBytes < p.bytes || p.files < 0 || p.totalFiles < p.files) {
    refuse(kInvalidCheckpoint);
  }
  // Metadata progress is valid only once every node's upload is finished, that is, when position
  // equals count.
  if (metadataPosition &&
      (position != count || *metadataPosition < 0 || *metadataPosition > count)) {
    refuse("Invalid saved import metadata progress.");
  }
  if (pending) {
    const ImportOperation& operation = pending->operation;
    // Publishing names no node, so the position is checked instead. For the other kinds, 3 nodes
    // allow ordinals 0 to 2.
    if (operation.kind == ImportOperation::Kind::publish) {
      if (position != count) refuse("Invalid saved import publication.");
    } else if (operation.ordinal < 0 || operation.ordinal >= count) {
      refuse("Invalid saved import operation.");
    }
  }
  for (const ImportNode& node : nodes) {
    if (!nodeFits(node, *this)) refuse("Invalid saved import node.");
  }
}

ImportCheckpoint ImportCheckpoint::fromJson(const Json& object) {
  return ImportCheckpoint{
      .source = requiredSourceUrl(object, "source"),
      .drive = json::required<std::string>(object, "drive"),
      .staging = json::required<std::string>(object, "staging"),
      .destination = json::required<std::string>(object, "destination"),
      .position = json::required<std::int64_t>(object, "position"),
      .nodeCount = json::required<std::int64_t>(object, "nodeCount"),
      .metadataPosition = json::optional<std::int64_t>(object, "metadataPosition"),
      .progress = json::required<ImportProgress>(object, "progress"),
      .pending = json::optional<ImportPending>(object, "pending"),
  };
}

Json ImportCheckpoint::toJson() const {
  Json object = {
      {"source", FileUrl::ofItem(source)}, {"drive", drive},       {"staging", staging},
      {"destination", destination},        {"position", position}, {"nodeCount", nodeCount},
      {"progress", progress.toJson()}};
  json::putOptional(object, "metadataPosition", metadataPosition);
  if (pending) object["pending"] = pending->toJson();
  return object;
}

}  // namespace kessa
