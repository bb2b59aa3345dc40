// One entry dragged out of the browser: its id (its path), its name, and how to find where it
// can be read on this computer, worked out only when a receiver asks (and again at every ask).
// A plain value; resolveURL runs on the main executor.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "VarnexKessa/app/MainTask.h"

namespace varnex {

struct BrowserDragItem {
  std::string id;
  std::string name;
  // Writes the entry's local path into its argument, which must outlive the task; throws (after
  // putting the failure's text in the model's error) when the file cannot be reached.
  std::function<MainTask(std::filesystem::path& result)> resolveURL;
};

}  // namespace varnex
