// The texts the browser's bars compose from its state: the header's title and item count, the
// breadcrumb title, the sidebar's status line, the selection count and the delete question.
// Stateless; safe for concurrent use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/browser/BrowserViewPresenter.h"

namespace varnex {

class BrowserTexts {
 public:
  // "Pinned"; at "/" the drive's name or "All Drives"; else the folder's own name.
  static std::string headerTitle(const BrowserViewState& state);
  // "1 item", "0 items", "12 items".
  static std::string itemCount(std::size_t count);
  // The drive's name ("Kessa" with none), then "  /  " and the folder's path below the root.
  static std::string breadcrumbTitle(const BrowserViewState& state);
  // The same title in parts: the drive's name (its root as target), then each folder of the path
  // with its own path as target; the last part, the folder on show, has none.
  static std::vector<BreadcrumbPart> breadcrumbParts(const BrowserViewState& state);
  // "Not signed in", or "2 mounted · 5 drives".
  static std::string sidebarStatus(const BrowserViewState& state);
  // "3 selected".
  static std::string selectedCount(std::size_t count);
  // "Delete “notes.txt”?" for one entry, "Delete 3 items?" for more.
  static std::string deleteQuestion(const std::vector<kessa::FileEntry>& entries);
  // What the delete removes: "it" or "them", and what becomes of a folder's content only when a
  // folder is among `entries`.
  static std::string deleteDetail(const std::vector<kessa::FileEntry>& entries);
};

}  // namespace varnex
