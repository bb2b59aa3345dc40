#include "KessaCore/recovery/KeepBothManifest.h"

#include "KessaCore/journal/JsonWriter.h"
#include "platform/Json.h"

namespace kessa {
namespace {

// A saved mode, or what a folder or a file has without one (0755, 0644).
std::int64_t modeOf(const FileEntry& entry) {
  if (entry.mode) return *entry.mode;
  return entry.kind == "directory" ? 0755 : 0644;
}

// The pretty form: members on lines of their own, " : " after a key; scalars spelled by the
// journal's writer, which escapes "/" as "\/".
void pretty(const Json& value, int depth, std::string& out) {
  const std::string inner(static_cast<std::size_t>(depth + 1) * 2, ' ');
  const std::string outer(static_cast<std::size_t>(depth) * 2, ' ');
  if (value.is_object() && !value.empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ",\n";
      first = false;
      out += inner + JsonWriter::write(Json(key)) + " : ";
      pretty(member, depth + 1, out);
    }
    out += "\n" + outer + "}";
  } else if (value.is_array() && !value.empty()) {
    out += "[\n";
    bool first = true;
    for (const Json& element : value) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      pretty(element, depth + 1, out);
    }
    out += "\n" + outer + "]";
  } else {
    out += JsonWriter::write(value);
  }
}

}  // namespace

std::string KeepBothManifest::text(bool queued) const {
  Json files = Json::array();
  for (const Item& item : items_) {
    bool requeued = queued && item.recoveredPath.has_value();
    // A Json object keeps its members in byte order of their names: the sorted form.
    Json object = {
        {"archivedOnly", !requeued},
        {"bytes", item.entry.size},
        {"kind", item.entry.kind},
        {"localFile", item.localFile},
        {"mode", modeOf(item.entry)},
        {"originalInode", item.entry.inode},
        {"originalPath", item.entry.path},
        {"sha256", item.sha256},
        {"xattrs", item.entry.xattrs.value_or("{}")},
    };
    if (requeued) object["recoveredPath"] = *item.recoveredPath;
    files.push_back(std::move(object));
  }
  std::string out;
  pretty(Json{{"files", std::move(files)}, {"format", kFormat}}, 0, out);
  return out;
}

}  // namespace kessa
