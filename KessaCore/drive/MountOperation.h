// One operation of the mount channel as the journal host's table holds it: its name, the request
// fields it cannot do without, the checks that run before the drive is asked, and the handler
// that asks it (docs/mount-frames.md, "Operations", lists the same operations with the same
// fields). Plain values, immutable; the table is JournalMountService::operations().
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "KessaCore/drive/MountDrive.h"
#include "KessaCore/drive/MountRequest.h"
#include "KessaCore/drive/MountResponse.h"

namespace kessa {

// A field of MountRequest that an operation may require. `file` is the file of a named-stream
// operation: "inode" when the request has one, else "path".
enum class MountField : std::uint16_t {
  path = 1 << 0,
  destination = 1 << 1,
  inode = 1 << 2,
  file = 1 << 3,
  offset = 1 << 4,
  length = 1 << 5,
  bytes = 1 << 6,
  modified = 1 << 7,
  stream = 1 << 8,
};

// A set of MountField.
class MountFields {
 public:
  constexpr MountFields(std::initializer_list<MountField> fields) {
    for (const MountField field : fields) bits_ |= static_cast<std::uint16_t>(field);
  }
  constexpr bool contains(MountField field) const {
    return (bits_ & static_cast<std::uint16_t>(field)) != 0;
  }
  friend constexpr bool operator==(MountFields, MountFields) = default;

 private:
  std::uint16_t bits_ = 0;
};

struct MountOperation {
  // Compared exactly, case included.
  std::string_view name;
  // A request without one of them is refused with 400: by `check` where the field is checked
  // before the drive is asked, else by the handler once the lookups before it succeeded (the
  // destination of "rename" after its source, a stream's fields after its file).
  MountFields required;
  // Throws KessaFailure 400 with the message of docs/mount-frames.md for a request the drive
  // must not see; never asks the drive.
  void (*check)(const MountRequest& request);
  // The reply to `request`, which passed `check`. Throws KessaFailure (400 for a field checked
  // only here, 404, 409, 500, 501, 507 with the messages of docs/mount-frames.md), what the
  // drive throws, and DecodingError for a file's unreadable attribute map.
  MountResponse (*handler)(MountDrive& drive, const MountRequest& request);
};

}  // namespace kessa
