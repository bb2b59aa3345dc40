#include "KessaCore/recovery/RecoveredPaths.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/UnicodeText.h"

namespace kessa {
namespace {

// The platform's path-extension rule: the text after the last ".", unless that "." is the
// first character (a hidden name) or there is none.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The path without its last component, a trailing "/" ignored; "" for "/" and for "".
std::string parentOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty() || trimmed == "/") return "";
  std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

}  // namespace

std::string RecoveredPaths::recoveredPath(std::string_view name, const UuidSource& uuid) {
  auto [stem, extension] = splitExtension(name);
  std::string result = "/";
  result += UnicodeText::prefixWithinBytes(stem, kMaximumStemBytes);
  result += " (local copy " + uuid().text() + ")";
  std::string_view kept = UnicodeText::prefixWithinBytes(extension, kMaximumExtensionBytes);
  if (!kept.empty()) {
    result += ".";
    result += kept;
  }
  return result;
}

RecoveredPaths::PathMap RecoveredPaths::paths(
    const std::vector<JournalConflictPlan::Member>& members, const RootName& rootName) {
  // Folder members by path; one path may hold several (a deleted folder and a new one).
  std::map<std::string, std::vector<const FileEntry*>> folders;
  for (const JournalConflictPlan::Member& member : members) {
    if (member.entry.kind == "directory") {
      folders[UnicodeText::nfc(member.entry.path)].push_back(&member.entry);
    }
  }
  std::vector<std::pair<std::int64_t, const FileEntry*>> ordered;
  for (const JournalConflictPlan::Member& member : members) {
    ordered.emplace_back(UnicodeText::graphemeCount(member.entry.path), &member.entry);
  }
  // Stable, so a folder comes before everything inside it and equal lengths keep their order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  PathMap result;
  for (std::size_t offset = 0; offset < ordered.size(); ++offset) {
    const FileEntry& entry = *ordered[offset].second;
    std::optional<std::string> anchored;
    std::string parent = parentOf(entry.path);
    while (!parent.empty() && parent != entry.path) {
      auto found = folders.find(UnicodeText::nfc(parent));
      if (found != folders.end()) {
        if (found->second.size() == 1) {
          auto base = result.find(found->second.front()->inode);
          if (base != result.end()) {
            // The ancestor is a byte prefix of the path: the parent chain was cut from it.
            anchored = base->second + (parent == "/" ? "/" : "") + entry.path.substr(parent.size());
          }
        }
        break;
      }
      if (parent == "/") break;
      parent = parentOf(parent);
    }
    result[entry.inode] = anchored ? *anchored : rootName(entry, offset);
  }
  return result;
}

std::string RecoveredPaths::rootComponent(const FileEntry& entry) {
  return entry.path == "/" ? "Drive" : entry.name();
}

RecoveredPaths::PathMap RecoveredPaths::drivePaths(
    const std::vector<JournalConflictPlan::Member>& uploads, const UuidSource& uuid) {
  return paths(uploads, [&](const FileEntry& entry, std::size_t) {
    return recoveredPath(rootComponent(entry), uuid);
  });
}

RecoveredPaths::PathMap RecoveredPaths::recoveryPlaces(
    const std::vector<JournalConflictPlan::Member>& live) {
  // A first pass only counts the roots: one root needs no number to keep it apart.
  std::size_t roots = 0;
  paths(live, [&](const FileEntry&, std::size_t) {
    ++roots;
    return std::string();
  });
  return paths(live, [&](const FileEntry& entry, std::size_t offset) {
    std::string place = "Files/";
    if (roots != 1) place += std::to_string(offset + 1) + "/";
    return place + rootComponent(entry);
  });
}

}  // namespace kessa
