/*
 * Maps a row's target to its icon, and the launcher's commands to their titles and back. The
 * titles are the key: row ids and the lookup by text both derive from titleOf.
 */
#include "VarnexKessa/launcher/SearchResult.h"

#include <array>

namespace varnex {

namespace {

// commandNamed searches just this list, so a new command must be added here as well as to the
// switches below.
constexpr std::array kCommands = {LauncherCommand::drives, LauncherCommand::connection,
                                  LauncherCommand::newDrive, LauncherCommand::trash};

}  // namespace

std::string_view SearchResult::symbol() const {
  if (local()) return "doc";
  if (const kessa::FileEntry* entry = cloud()) return entry->isDirectory() ? "folder" : "doc";
  if (drive()) return "externaldrive";
  // The variant holds one of four types and three are ruled out above, so command() is not null
  // here.
  switch (*command()) {
    case LauncherCommand::drives:
      return "externaldrive";
    case LauncherCommand::connection:
      return "gearshape";
    case LauncherCommand::newDrive:
      return "plus";
    case LauncherCommand::trash:
      return "trash";
  }
  return "doc";
}

std::string_view SearchResult::titleOf(LauncherCommand command) {
  switch (command) {
    case LauncherCommand::drives:
      return "Drives";
    case LauncherCommand::connection:
      return "Connection";
    case LauncherCommand::newDrive:
      return "New drive";
    case LauncherCommand::trash:
      return "Recently deleted";
  }
  return "";
}

SearchResult SearchResult::commandRow(LauncherCommand command) {
  const std::string title(titleOf(command));
  return SearchResult{.id = "command:" + title,
                      .title = title,
                      .subtitle = "",
                      .kind = "Command",
                      .target = command,
                      .pending = false};
}

// The comparison is case-sensitive: "Drives" finds its command, "drives" does not.
std::optional<LauncherCommand> SearchResult::commandNamed(std::string_view text) {
  for (LauncherCommand command : kCommands)
    if (titleOf(command) == text) return command;
  return std::nullopt;
}

}  // namespace varnex
