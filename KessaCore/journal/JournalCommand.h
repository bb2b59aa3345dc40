// One saved change of a drive as the write journal keeps it: one of nine cases, each naming the
// file or folder it changes by its drive path and, except create and clone, the version it was
// made against. The bytes of a write travel beside the command as its payload. The stored form
// is described in docs/journal-commands.md. Immutable value; safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "KessaCore/journal/JournalRequest.h"
#include "KessaCore/journal/JournalVersion.h"
#include "KessaCore/journal/JsonWriter.h"
#include "platform/Bytes.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

namespace kessa {

class JournalCommand {
 public:
  // Dates (`modified`, `value`) are seconds since 1970 with a fraction.
  struct Create {
    std::string path;
    bool directory = false;  // a folder instead of an empty file
    std::optional<double> modified;
  };
  // A copy of `sourceInode` at its immutable content `version`, made by the service.
  struct Clone {
    std::string path;
    std::string sourceInode;
    std::string version;
  };
  // The payload written at `offset`.
  struct Write {
    std::string path;
    JournalVersion expected;
    std::int64_t offset = 0;
    std::optional<double> modified;
  };
  struct Truncate {
    std::string path;
    JournalVersion expected;
    std::int64_t length = 0;
    std::optional<double> modified;
  };
  // `replacing`: the version of the file at `destination` that the move replaces, if any.
  struct Rename {
    std::string path;
    JournalVersion expected;
    std::string destination;
    std::optional<JournalVersion> replacing;
  };
  struct Delete {
    std::string path;
    JournalVersion expected;
  };
  // Permission bits and extended attributes (name to value); an absent one is left as it is.
  struct Metadata {
    std::string path;
    JournalVersion expected;
    std::optional<std::int64_t> mode;
    std::optional<std::map<std::string, std::string>> xattrs;
  };
  struct SetModified {
    std::string path;
    JournalVersion expected;
    double value = 0;
  };
  // The service's content version `version` becomes the file's current content.
  struct Restore {
    std::string path;
    JournalVersion expected;
    std::string version;
  };
  // The cases in their stored order.
  using Operation =
      std::variant<Create, Clone, Write, Truncate, Rename, Delete, Metadata, SetModified, Restore>;

  // Bounds of validate(): a payload (inclusive), file ranges and sizes (inclusive), the JSON of
  // extended attributes (inclusive), permission bits (exclusive), dates (from 1601-01-01
  // inclusive to 10000-01-01 exclusive, UTC).
  static constexpr std::size_t kMaximumPayloadBytes = 8 * 1024 * 1024;
  static constexpr std::int64_t kMaximumFileBytes = std::int64_t{1} << 44;
  static constexpr std::size_t kMaximumXattrsJsonBytes = 131072;
  static constexpr std::int64_t kModeLimit = 01000;
  static constexpr double kEarliestDate = -11644473600.0;
  static constexpr double kDateLimit = 253402300800.0;

  template <class Case>
  requires std::is_constructible_v<Operation, Case> JournalCommand(Case operation)
      : operation_(std::move(operation)) {}  // NOLINT: any case is a command

  const Operation& operation() const { return operation_; }
  // The case's fields when the command is of that case; nullptr otherwise.
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&operation_);
  }

  // The `path` of whichever case.
  const std::string& path() const;
  // The versions the command names, in order: none for create and clone; `expected`, then
  // `replacing` when a rename has one.
  std::vector<JournalVersion> versions() const;
  // The ids of the result versions among versions(), in the same order.
  std::vector<Uuid> dependencies() const;
  // This command with `modified` set to `seconds` for create, write and truncate (an earlier
  // value is replaced); any other case unchanged.
  JournalCommand saved(double seconds) const;

  // Turns a version the command names into the service's version text; may throw.
  using Resolver = std::function<std::string(const JournalVersion&)>;

  // The one service request that carries this command (docs/journal-requests.md): a write
  // becomes a content request with the query "drive", "path", "expected", "offset" and, when
  // saved with a date, "modified", and `payload` as its body, moved in unchanged; every other
  // case a procedure whose body is the sorted, compact JSON of its members. `resolve` is called
  // for `expected` and then for a rename's `replacing`, never for create or clone. Does not
  // validate (callers run validate() first). Throws what `resolve` throws (no request is made)
  // and the JSON writer's EncodingError.
  JournalRequest request(const Uuid& id, const std::string& drive, Bytes payload,
                         const Resolver& resolve) const;

  // Checks the command with the payload that goes with it; returns when both may be journaled
  // and sent. Throws KessaFailure 400 (or 413 for oversized extended attributes) with the
  // message of the first check that fails, or the JSON writer's error while measuring extended
  // attributes. Has no side effects.
  void validate(ByteView payload) const;

  // Same case and equal fields: texts by canonical equivalence, numbers numerically (a NaN date
  // equals nothing), optionals both absent or both equal, maps by equal keys and values.
  friend bool operator==(const JournalCommand&, const JournalCommand&);

  // The stored object with members in field order, as records that embed a command write it.
  OrderedJson toJson() const;
  // The bytes the write journal stores and hashes: compact, members sorted by name. Throws
  // EncodingError for a text that is not valid UTF-8 or a date that is not finite.
  Bytes storedForm() const;
  // Reads the stored form; members it does not know are ignored, a missing or null optional is
  // absent. Throws DecodingError: "Invalid number of keys found, expected one." when the outer
  // object (or a version's) names no case or several; otherwise for a missing required field or
  // a field of the wrong type.
  static JournalCommand fromJson(const Json& object);
  static JournalCommand fromStoredForm(ByteView bytes);

 private:
  Operation operation_;
};

}  // namespace kessa
