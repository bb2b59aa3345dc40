/*
 * Pairs an action name with its arguments for each call on drives; nothing is sent here. The reply
 * type in a signature decides how the answer is decoded, so an action and its type have to change
 * together.
 */
#include "KessaCore/client/procedures/DriveProcedures.h"

#include "platform/UnicodeText.h"

namespace kessa {

Procedure<std::vector<Drive>> DriveProcedures::drives() { return {"drives", {}}; }

Procedure<Drive> DriveProcedures::create(const std::string& name) {
  return {"create_drive", {{"name", name}}};
}

Procedure<std::optional<Drive>> DriveProcedures::fromSheet(const std::string& typedName,
                                                           const std::string& selectedDrive,
                                                           bool fork) {
  // Both actions carry the same two keys, so a plain creation sends `selectedDrive` as well,
  // unlike create(), which sends the name alone and untrimmed. A typed " Plans " goes out as
  // "Plans".
  return {fork ? "fork" : "create_drive",
          {{"name", UnicodeText::trimmingBlanksAndNewlines(typedName)}, {"drive", selectedDrive}}};
}

Procedure<Done> DriveProcedures::rename(const std::string& drive, const std::string& name) {
  return {"rename_drive", {{"drive", drive}, {"name", name}}};
}

Procedure<Done> DriveProcedures::remove(const std::string& drive) {
  return {"delete_drive", {{"drive", drive}, {"confirm", drive}}};
}

Procedure<std::vector<FileEntry>> DriveProcedures::trash(const std::string& drive) {
  return {"trash", {{"drive", drive}}};
}

Procedure<std::vector<Change>> DriveProcedures::events(const std::string& drive,
                                                       std::int64_t since) {
  return {"events", {{"drive", drive}, {"since", since}}};
}

}  // namespace kessa
