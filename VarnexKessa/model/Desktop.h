// The desktop's part in the model's commands: open a file or folder with the user's application,
// show an item selected in the file manager, and start a terminal in a folder. Calls return at
// once; what they start runs detached from the app. Implementations are safe for concurrent use.
#pragma once

#include <filesystem>
#include <functional>

namespace varnex {

class Desktop {
 public:
  // Told, on any thread, whether an application took the item: false when none opens its kind.
  using Opened = std::function<void(bool)>;

  virtual ~Desktop() = default;

  // Opens `item`, and later calls `reported` when given.
  virtual void open(const std::filesystem::path& item, Opened reported) = 0;
  virtual void reveal(const std::filesystem::path& item) = 0;
  virtual void terminal(const std::filesystem::path& folder) = 0;
};

}  // namespace varnex
