/*
 * Converts a node to and from JSON, with its source path written as a file URL and read back
 * through requiredSourceUrl().
 */
#include "KessaCore/transfers/import/ImportNode.h"

#include "KessaCore/transfers/import/ImportSourceUrl.h"
#include "platform/FileUrl.h"

namespace kessa {

ImportNode ImportNode::fromJson(const Json& object) {
  return ImportNode{
      .source = requiredSourceUrl(object, "source"),
      .relative = json::required<std::string>(object, "relative"),
      .fingerprint = json::required<ImportFingerprint>(object, "fingerprint"),
      .entry = json::optional<FileEntry>(object, "entry"),
      .offset = json::required<std::int64_t>(object, "offset"),
  };
}

Json ImportNode::toJson() const {
  Json object = {{"source", FileUrl::ofItem(source)},
                 {"relative", relative},
                 {"fingerprint", fingerprint.toJson()},
                 {"offset", offset}};
  // Without an entry the key is left out, which fromJson() reads back as none.
  if (entry) object["entry"] = entry->toJson();
  return object;
}

}  // namespace kessa
