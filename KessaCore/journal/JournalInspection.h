// What a drive's write journal holds that is still waiting: the counts, the namespace generation
// and the oldest waiting changes. It is what the app shows of a drive's saved changes and the
// content of "changes.json" in a recovery copy. Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/journal/JsonWriter.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

namespace kessa {

struct JournalInspection {
  // One waiting saved change.
  struct Change {
    Uuid id;
    std::string path;       // the path of the change's command
    std::string operation;  // what the user is told the change does ("Save", "Delete"...)
    bool blocked = false;
    std::optional<std::int64_t> errorCode;  // the status the change was refused with
    double retryAt = 0;                     // when the replay tries it again; 0 for none

    friend bool operator==(const Change&, const Change&) = default;
  };

  // At most this many changes are listed, the oldest first.
  static constexpr std::int64_t kListedChanges = 50;

  std::int64_t pending = 0;       // rows not committed
  std::int64_t blocked = 0;       // rows blocked
  std::int64_t payloadBytes = 0;  // payload bytes of all rows, committed ones included
  std::optional<std::int64_t> namespaceGeneration;  // absent for a schema "1" journal
  std::vector<Change> changes;

  bool needsAttention() const { return blocked > 0; }

  // {"pending","blocked","payloadBytes","namespaceGeneration","changes"}, each change
  // {"id","path","operation","blocked","errorCode","retryAt"} with the id in upper case; absent
  // optionals are left out. Stored in recovery copies: never change.
  OrderedJson toJson() const;
  // The same keys in any order; "namespaceGeneration" and "errorCode" may be missing, every other
  // key is required with its type. Throws DecodingError otherwise.
  static JournalInspection fromJson(const Json& object);

  friend bool operator==(const JournalInspection&, const JournalInspection&) = default;
};

}  // namespace kessa
