// The names keep-both recovery gives the copies of a conflict group: the new drive path of a
// copied root, and a map from each member's inode to its new path, where a member inside a
// copied folder follows that folder and every other member is a root named by the caller.
// Pure functions; safe for concurrent use.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "KessaCore/recovery/JournalConflictPlan.h"
#include "platform/Uuid.h"

namespace kessa {

class RecoveredPaths {
 public:
  // Draws the UUID of each new name; tests pass a predictable one.
  using UuidSource = std::function<Uuid()>;
  // Names a member that has no copied folder above it, given its entry and its position in the
  // length order (from 0).
  using RootName = std::function<std::string(const FileEntry&, std::size_t)>;
  // Member inode to new path.
  using PathMap = std::map<std::string, std::string>;

  // Longest kept stem and extension, in UTF-8 bytes, so a recovered name stays well under the
  // 255-byte name limit of the file systems it lands on.
  static constexpr std::size_t kMaximumStemBytes = 150;
  static constexpr std::size_t kMaximumExtensionBytes = 30;

  // "/" + stem + " (local copy " + UUID + ")" + "." + extension (no "." when `name` has no
  // extension): a new top-level drive path for a root named `name`. The stem and extension
  // are cut by whole characters to their limits. Never fails.
  static std::string recoveredPath(std::string_view name, const UuidSource& uuid);

  // The new path of every member, keyed by inode. Members are taken shortest path first (in
  // characters; equal lengths in the given order); a member is anchored at its nearest
  // ancestor path that holds a folder member, and follows that folder's new path when exactly
  // one folder is there and it already has one; otherwise `rootName` names it. Never fails.
  static PathMap paths(const std::vector<JournalConflictPlan::Member>& members,
                       const RootName& rootName);

  // The name a root is copied under: "Drive" for the drive root, else its last component.
  static std::string rootComponent(const FileEntry& entry);

  // The new drive path of every member of a plan's uploads(): each root gets recoveredPath()
  // of its rootComponent(), one UUID per root, drawn in the length order. Never fails.
  static PathMap drivePaths(const std::vector<JournalConflictPlan::Member>& uploads,
                            const UuidSource& uuid);
  // The place of every live member of a plan's files() inside the recovery folder: a root is
  // "Files/<name>" when it is the only root, else "Files/<k>/<name>" with <k> its position (from
  // 1) in the length order of all the members given; nested members follow their folder.
  // Never fails.
  static PathMap recoveryPlaces(const std::vector<JournalConflictPlan::Member>& live);
};

}  // namespace kessa
