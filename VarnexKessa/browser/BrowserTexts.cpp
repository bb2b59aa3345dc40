/*
 * Turns a browser state snapshot, a count or a list of entries into the wording shown to the user.
 * Each function works from its argument alone, so the calls need no order. Folder paths are
 * expected to start with "/", with "/" itself meaning the drive's root. Counts that need a
 * singular or plural noun go through CountText.
 */
#include "VarnexKessa/browser/BrowserTexts.h"

#include <algorithm>

#include "VarnexKessa/app/CountText.h"

namespace varnex {

namespace {

// Trailing slashes are skipped first: for "/a/b/" end is 3 and start is 2, which gives "b". An
// empty path or one of slashes only gives "/".
std::string lastComponent(const std::string& path) {
  const auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  const auto start = path.rfind('/', end);
  return path.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}  // namespace

std::string BrowserTexts::headerTitle(const BrowserViewState& state) {
  // Tested first because the pinned view takes precedence over whatever folder is still set.
  if (state.pinnedOnly) return "Pinned";
  if (state.directory == "/") return state.selectedName.value_or("All Drives");
  return lastComponent(state.directory);
}

std::string BrowserTexts::itemCount(std::size_t count) {
  return CountText::of(static_cast<std::int64_t>(count), "item", "items");
}

std::string BrowserTexts::breadcrumbTitle(const BrowserViewState& state) {
  std::string title = state.selectedName.value_or("Kessa");
  // substr(1) drops the leading slash, so "/a/b" adds "  /  a/b". The directory must not be empty,
  // or substr throws std::out_of_range.
  if (state.directory != "/") title += "  /  " + state.directory.substr(1);
  return title;
}

std::vector<BreadcrumbPart> BrowserTexts::breadcrumbParts(const BrowserViewState& state) {
  std::vector<BreadcrumbPart> parts = {{state.selectedName.value_or("Kessa"), "/"}};
  std::string path;
  std::size_t start = 1;
  while (start < state.directory.size()) {
    // find gives npos for the last name, and min turns that into the string's length. For "/a/b"
    // the rounds cut out [1,2) and [3,4), giving the targets "/a" and "/a/b".
    const std::size_t end = std::min(state.directory.find('/', start), state.directory.size());
    // Doubled or trailing slashes make an empty name, which adds no part.
    if (end > start) {
      const std::string name = state.directory.substr(start, end - start);
      path += "/" + name;
      parts.push_back({name, path});
    }
    start = end + 1;
  }
  // There is a last part even at "/", where it is the drive's name itself.
  parts.back().target.reset();
  return parts;
}

std::string BrowserTexts::sidebarStatus(const BrowserViewState& state) {
  if (!state.connected) return "Not signed in";
  const auto mounted = std::count_if(state.drives.begin(), state.drives.end(),
                                     [](const SidebarDrive& drive) { return drive.mounted; });
  const std::size_t drives = state.drives.size();
  return std::to_string(mounted) + " mounted · " +
         CountText::of(static_cast<std::int64_t>(drives), "drive", "drives");
}

std::string BrowserTexts::selectedCount(std::size_t count) {
  return std::to_string(count) + " selected";
}

std::string BrowserTexts::deleteQuestion(const std::vector<kessa::FileEntry>& entries) {
  if (entries.size() == 1) return "Delete “" + entries.front().name() + "”?";
  return "Delete " + std::to_string(entries.size()) + " items?";
}

std::string BrowserTexts::deleteDetail(const std::vector<kessa::FileEntry>& entries) {
  const bool folder =
      std::any_of(entries.begin(), entries.end(),
                  [](const kessa::FileEntry& entry) { return entry.isDirectory(); });
  if (entries.size() == 1) {
    return folder ? "This removes the folder and everything in it from the drive."
                  : "This removes the file from the drive.";
  }
  return folder ? "This removes them from the drive. Folders are removed with everything in them."
                : "This removes them from the drive.";
}

}  // namespace varnex
