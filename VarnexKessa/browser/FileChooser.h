// Where the browser asks the user for files and folders of this computer to import: the views
// put up the system's open dialog (several items, files and folders, the accept button
// "Import", starting in Downloads, links not resolved, window-modal on the workspace window);
// tests answer with a fake. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace varnex {

class FileChooser {
 public:
  // The chosen items in the dialog's order, or none when the user cancelled.
  using Done = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;

  virtual ~FileChooser() = default;

  // Shows the dialog and returns at once; `done` is called once, on the main thread, when it
  // closes.
  virtual void chooseImport(Done done) = 0;
};

}  // namespace varnex
