// The catalogue's procedures on drives: listing, creating, forking, renaming, deleting, and a
// drive's trash and events. Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/client/procedures/Done.h"
#include "KessaCore/client/procedures/Procedure.h"
#include "KessaCore/records/Change.h"
#include "KessaCore/records/Drive.h"
#include "KessaCore/records/FileEntry.h"

namespace kessa {

class DriveProcedures {
 public:
  // "drives": every drive of the account, in the service's order.
  static Procedure<std::vector<Drive>> drives();
  // "create_drive" with a name.
  static Procedure<Drive> create(const std::string& name);
  // What the new-drive sheet sends: "fork" of `selectedDrive` when `fork`, else "create_drive",
  // with the typed name trimmed of blanks and line breaks; null is no drive.
  static Procedure<std::optional<Drive>> fromSheet(const std::string& typedName,
                                                   const std::string& selectedDrive, bool fork);
  static Procedure<Done> rename(const std::string& drive, const std::string& name);
  // "delete_drive", confirmed by the drive id sent again.
  static Procedure<Done> remove(const std::string& drive);
  // "trash": the drive's recently deleted items.
  static Procedure<std::vector<FileEntry>> trash(const std::string& drive);
  // "events": the drive's events after `since`.
  static Procedure<std::vector<Change>> events(const std::string& drive, std::int64_t since);
};

}  // namespace kessa
