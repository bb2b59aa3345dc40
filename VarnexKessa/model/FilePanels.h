// The desktop's file panels as the model opens them: a folder panel and a save panel. Both are
// modeless: a call returns at once, and `done` runs later on the main executor, exactly once,
// with the location the user confirmed, or none when the panel was cancelled or closed. The
// app's form shows QFileDialog (outside the model); tests answer the panels themselves. Belongs
// to the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace varnex {

class FilePanels {
 public:
  struct FolderPanel {
    std::string prompt;   // the confirming button's text
    std::string message;  // the line above the folders
    bool canCreateFolders = false;
    std::optional<std::filesystem::path> start;  // none: the panel's own choice

    friend bool operator==(const FolderPanel&, const FolderPanel&) = default;
  };
  struct SavePanel {
    std::string name;  // the file name the field starts with
    std::optional<std::filesystem::path> start;

    friend bool operator==(const SavePanel&, const SavePanel&) = default;
  };
  using Done = std::function<void(std::optional<std::filesystem::path> chosen)>;

  virtual ~FilePanels() = default;

  // A panel choosing one existing folder.
  virtual void chooseFolder(FolderPanel panel, Done done) = 0;
  // A panel choosing the location of a new file.
  virtual void chooseSaveLocation(SavePanel panel, Done done) = 0;
};

}  // namespace varnex
