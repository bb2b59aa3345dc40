// Where the browser and its panels ask the user for files and folders of this computer: to import
// (the system's open dialog for several items, files and folders, the accept button "Import"),
// and one folder (Directory mode: folders only, new ones can be made, the request's accept label
// and message). Both start in Downloads, resolve no links and are window-modal on the workspace
// window; tests answer with a fake. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnex {

class FileChooser {
 public:
  // The chosen items in the dialog's order, or none when the user cancelled.
  using Done = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;
  // What a Directory-mode dialog says.
  struct DirectoryRequest {
    std::string accept;   // the confirming button's label
    std::string message;  // the line that says what the folder is for
    friend bool operator==(const DirectoryRequest&, const DirectoryRequest&) = default;
  };
  // The chosen folder, or none when the user cancelled.
  using DirectoryDone = std::function<void(std::optional<std::filesystem::path>)>;

  virtual ~FileChooser() = default;

  // Shows the dialog and returns at once; `done` is called once, on the main thread, when it
  // closes.
  virtual void chooseImport(Done done) = 0;
  // Shows the Directory-mode dialog and returns at once; `done` as above.
  virtual void chooseDirectory(DirectoryRequest request, DirectoryDone done) = 0;
};

}  // namespace varnex
