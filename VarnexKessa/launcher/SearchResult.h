// One row of the search launcher, what it opens, and the launcher's own commands. Plain values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "KessaCore/records/Drive.h"
#include "KessaCore/records/FileEntry.h"

namespace varnex {

// The launcher's commands; their texts are their titles.
enum class LauncherCommand { drives, connection, newDrive, trash };

struct SearchResult {
  // A file or application of this computer.
  struct Local {
    std::filesystem::path path;
    friend bool operator==(const Local&, const Local&) = default;
  };
  using Target = std::variant<Local, kessa::FileEntry, kessa::Drive, LauncherCommand>;

  std::string id;  // unique within a list; keeps the selection
  std::string title;
  std::string subtitle;
  std::string kind;
  Target target;
  bool pending = false;  // a cloud file with local changes not uploaded yet

  const Local* local() const { return std::get_if<Local>(&target); }
  const kessa::FileEntry* cloud() const { return std::get_if<kessa::FileEntry>(&target); }
  const kessa::Drive* drive() const { return std::get_if<kessa::Drive>(&target); }
  const LauncherCommand* command() const { return std::get_if<LauncherCommand>(&target); }

  // The row's icon, a symbol name of the theme ("doc", "folder", "externaldrive", ...).
  std::string_view symbol() const;

  // The fixed row of `command`: id "command:" and its title, kind "Command".
  static SearchResult commandRow(LauncherCommand command);
  static std::string_view titleOf(LauncherCommand command);
  // The command whose title is exactly `text`; none for any other text.
  static std::optional<LauncherCommand> commandNamed(std::string_view text);

  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

}  // namespace varnex
