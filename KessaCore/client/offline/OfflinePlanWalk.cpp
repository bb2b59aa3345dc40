/*
 * Builds the plan in two stages, throwing at the first inconsistency. It stats the entry, then
 * stats and lists each ancestor from the top down, and checks that the entry stands in its
 * parent's listing. For a folder it then searches the subtree once and sorts the answer into one
 * listing per folder. Since these are separate requests, the checks between them are what reveals
 * a change made during the walk.
 */
#include "KessaCore/client/offline/OfflinePlanWalk.h"

#include <map>
#include <set>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/procedures/FileProcedures.h"
#include "KessaCore/offline/CanonicalEntry.h"
#include "KessaCore/offline/OfflineKeep.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/UnicodeText.h"

namespace kessa {
namespace {

KessaFailure itemChanged() {
  return KessaFailure(KessaFailure::kConflict, "The item changed. Refresh and try again.");
}
KessaFailure unverifiableDirectory() {
  return KessaFailure(KessaFailure::kInvalidData, "The offline directory could not be verified.");
}
KessaFailure unverifiableFolder() {
  return KessaFailure(KessaFailure::kInvalidData, "The offline folder could not be verified.");
}

// "/" and every folder from the drive root down to the parent of `path`.
std::vector<std::string> ancestorsOf(const std::string& path) {
  // Empty components are skipped: "/a//b/c.txt" gives "/", "/a" and "/a/b". The list is never
  // empty, which plan() relies on when it takes the last listing.
  std::vector<std::string> ancestors = {"/"};
  const std::string parent = OfflinePlanWalk::parentPath(path);
  std::string running;
  for (std::size_t start = 0; start < parent.size();) {
    const std::size_t end = std::min(parent.find('/', start), parent.size());
    if (end > start) {
      running += "/" + parent.substr(start, end - start);
      ancestors.push_back(running);
    }
    start = end + 1;
  }
  return ancestors;
}

}  // namespace

std::string OfflinePlanWalk::parentPath(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  // "/a/b/" gives "/a"; "/a" and a text without any slash give "/".
  if (slash == std::string::npos || slash == 0) return "/";
  return trimmed.substr(0, slash);
}

OfflinePlan OfflinePlanWalk::plan(const FileEntry& entry, std::stop_token stop) {
  const std::string& drive = entry.drive;
  // Asked by inode, so an item that was moved is still found; the path used from here on is the
  // answer's, not the caller's.
  const FileEntry root = client_.call(FileProcedures::statInode(drive, entry.inode), stop);
  if (root.inode != entry.inode || root.drive != drive ||
      root.isDirectory() != entry.isDirectory()) {
    throw itemChanged();
  }

  const std::vector<std::string> ancestors = ancestorsOf(root.path);
  // Checked before the loop because each ancestor costs two requests.
  if (ancestors.size() > kMaximumAncestors) {
    throw KessaFailure(KessaFailure::kInvalidInput, "The directory is too deeply nested.");
  }
  std::vector<OfflineDirectory> directories;
  for (const std::string& path : ancestors) {
    // Taken before the requests, so a listing is never older than the time it carries.
    const double observedAt = clock_.wallSeconds();
    const FileEntry folder = client_.call(FileProcedures::statPath(drive, path), stop);
    std::vector<FileEntry> children =
        OfflineKeep::inPathOrder(client_.call(FileProcedures::list(drive, path, ""), stop));
    if (!folder.isDirectory() || !UnicodeText::canonicallyEqual(folder.path, path) ||
        folder.drive != drive) {
      throw unverifiableDirectory();
    }
    for (const FileEntry& child : children) {
      // A listing of "/" that holds "/a/b" fails here, since that entry's parent is "/a".
      if (child.drive != drive || !UnicodeText::canonicallyEqual(parentPath(child.path), path)) {
        throw unverifiableDirectory();
      }
    }
    directories.push_back({folder, std::move(children), observedAt});
  }
  if (root.path != "/") {
    // Ancestors run downwards, so the last listing is the direct parent's. The whole entry is
    // compared, so a change between the stat and this listing is noticed too.
    const std::vector<FileEntry>& siblings = directories.back().children;
    if (std::none_of(siblings.begin(), siblings.end(),
                     [&](const FileEntry& child) { return CanonicalEntry::equal(child, root); })) {
      throw itemChanged();
    }
  }
  if (!root.isDirectory()) return OfflinePlan{root, {root}, std::move(directories)};

  const double observedAt = clock_.wallSeconds();
  // The closing slash keeps "/docs2/x" out of "/docs"; the drive root must not become "//".
  const std::string prefix = root.path == "/" ? "/" : root.path + "/";
  std::vector<FileEntry> subtree;
  for (FileEntry& found : client_.call(FileProcedures::list(drive, "/", prefix), stop)) {
    // Byte for byte, as the drive keeps names: a folder's twin in another Unicode normal form
    // is another folder, whose files are not this one's.
    if (found.path != root.path && found.path.starts_with(prefix)) {
      subtree.push_back(std::move(found));
    }
  }
  subtree = OfflineKeep::inPathOrder(std::move(subtree));

  if (subtree.size() > kMaximumSubtree) throw unverifiableFolder();
  for (const FileEntry& item : subtree) {
    if (item.drive != drive) throw unverifiableFolder();
  }
  std::set<std::string> paths;
  for (const FileEntry& item : subtree) {
    // Paths are compared byte for byte, so twins in different normal forms may stand side by side;
    // inodes below are normalized first, so two spellings of one count as a repeat.
    if (!paths.insert(item.path).second) throw unverifiableFolder();
  }
  std::set<std::string> inodes;
  for (const FileEntry& item : subtree) {
    if (!inodes.insert(UnicodeText::nfc(item.inode)).second) throw unverifiableFolder();
  }

  std::vector<FileEntry> folders = {root};
  std::vector<FileEntry> files;
  for (const FileEntry& item : subtree) (item.isDirectory() ? folders : files).push_back(item);
  std::map<std::string, std::vector<FileEntry>> groups;  // by the parent's path
  // Creates an empty group for each folder, so an empty folder still gets a listing and a missing
  // parent can be told apart below.
  for (const FileEntry& folder : folders) groups[folder.path];
  for (const FileEntry& item : subtree) {
    const auto group = groups.find(parentPath(item.path));
    // If "/docs/x/a.txt" was found but "/docs/x" was not, or is a file, no group exists for it.
    if (group == groups.end()) {
      throw KessaFailure(KessaFailure::kConflict, "The folder changed during download. Try again.");
    }
    group->second.push_back(item);
  }

  // The root's own listing comes next; an ancestor record of "/" would repeat it.
  if (root.path == "/") directories.clear();
  for (const FileEntry& folder : folders) {
    // Unique paths make it safe to move each group out once. One search answered for all folders,
    // so they share its time.
    directories.push_back({folder, std::move(groups[folder.path]), observedAt});
  }
  // The limit covers the ancestors' listings as well as the subtree's.
  Json listings = Json::array();
  for (const OfflineDirectory& directory : directories) listings.push_back(directory.toJson());
  if (json::write(listings).size() > kMaximumListingBytes) {
    throw KessaFailure(KessaFailure::kNoSpace,
                       "This folder has too much metadata to keep offline.");
  }
  return OfflinePlan{root, std::move(files), std::move(directories)};
}

}  // namespace kessa
