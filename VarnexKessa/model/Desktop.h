// The desktop's part in the model's commands: open a file or folder with the user's application,
// show an item selected in the file manager, and start a terminal in a folder. Calls return at
// once; what they start runs detached from the app. Implementations are safe for concurrent use.
#pragma once

#include <filesystem>

namespace varnex {

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual void open(const std::filesystem::path& item) = 0;
  virtual void reveal(const std::filesystem::path& item) = 0;
  virtual void terminal(const std::filesystem::path& folder) = 0;
};

}  // namespace varnex
