// The version of a file that a saved change expects: a content version the service issued, or
// the result of an earlier saved change, which is swapped for the version in that change's commit
// receipt when the command is sent. Immutable value; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "KessaCore/journal/JsonWriter.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

namespace kessa {

class JournalVersion {
 public:
  // A version the service issued (a `head` of a FileEntry), carried verbatim, empty text included.
  static JournalVersion remote(std::string version);
  // The version that the saved change with id `mutation` produces.
  static JournalVersion result(const Uuid& mutation);

  // The service's version text; nullptr for a result version.
  const std::string* remoteVersion() const;
  // The id of the earlier change; none for a remote version.
  std::optional<Uuid> resultId() const;

  // Same case and the same payload, texts compared by canonical equivalence.
  friend bool operator==(const JournalVersion&, const JournalVersion&);

  // The stored form {"remote":{"_0":text}} or {"result":{"_0":UUID text}}
  // (docs/journal-commands.md). Throws DecodingError when it is not exactly one of the two or
  // "_0" is missing, not a string, or for a result not a UUID.
  static JournalVersion fromJson(const Json& object);
  OrderedJson toJson() const;

 private:
  struct Result {
    Uuid mutation;
  };
  explicit JournalVersion(std::variant<std::string, Result> value) : value_(std::move(value)) {}

  std::variant<std::string, Result> value_;
};

}  // namespace kessa
