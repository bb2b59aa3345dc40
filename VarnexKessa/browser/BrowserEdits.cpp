/*
 * Carries out a sheet's edit in two stages and words its failures. On the main thread, apply trims
 * the text, picks out the paths, refuses what it can already rule out and packs the file operation
 * into a closure. Then change finds the drive's mounted folder, runs the closure on a worker, and
 * refreshes the model and the listing. The check against the listing is only an early answer,
 * since the drive may have changed since; its own "already exists" ends in the same words through
 * failure.
 */
#include "VarnexKessa/browser/BrowserEdits.h"

#include <cerrno>
#include <vector>

#include "KessaCore/records/KessaFailure.h"
#include "platform/UnicodeText.h"

namespace varnex {

using kessa::FileEntry;
using kessa::KessaFailure;

namespace {

// "/a/b" → "/a", "/a" → "/".
std::string parentOf(const std::string& path) {
  // For an item directly under the root the slash is at 0, and substr(0, 0) would give an empty
  // string instead of "/".
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  // The root is already a slash, so it is dropped first: "/" and "b" give "/b", not "//b", which
  // would match no listed path.
  return (folder == "/" ? "" : folder) + "/" + name;
}

// The move's destination folder as one drive path: it must start with "/" and hold no ".."
// part; empty parts (doubled or trailing slashes) are left out.
std::string destinationFolder(const std::string& text) {
  if (text.empty() || text.front() != '/') throw KessaFailure(400, BrowserEdits::kBadFolderPath);
  std::string folder;
  std::size_t start = 1;
  // `<=` allows one last, empty part after a trailing slash: "/a//b/" yields "a", "", "b", "" and
  // ends as "/a/b".
  while (start <= text.size()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    const std::string part = text.substr(start, slash - start);
    if (part == "..") throw KessaFailure(400, BrowserEdits::kBadFolderPath);
    if (!part.empty()) folder += "/" + part;
    start = slash + 1;
  }
  return folder.empty() ? "/" : folder;
}

}  // namespace

BrowserEdits::BrowserEdits(DriveBrowser& browser, KessaModel& model, kessa::FileSystem& files)
    : browser_(browser), model_(model), files_(files) {}

void BrowserEdits::validateName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    throw KessaFailure(400, kBadName);
  }
  // Counts bytes, not letters: 128 two-byte letters make 256 and are refused.
  if (name.size() > kMaximumNameBytes) throw KessaFailure(400, kTooLong);
  if (name.find(':') != std::string_view::npos) throw KessaFailure(400, kColon);
}

std::string BrowserEdits::taken(const std::string& name, bool move) {
  if (move) return "An item named \u201c" + name + "\u201d is already in that folder.";
  return "An item named \u201c" + name + "\u201d is already in this folder. Choose another name.";
}

KessaFailure BrowserEdits::failure(const std::system_error& error, BrowserEdit::Kind kind,
                                   const std::string& name) {
  const bool move = kind == BrowserEdit::Kind::move;
  switch (error.code().value()) {
    // POSIX lets a rename onto a folder with contents report either code, so both mean a taken
    // name.
    case EEXIST:
    case ENOTEMPTY:
      return KessaFailure(409, taken(name, move));
    case ENAMETOOLONG:
      return KessaFailure(400, kTooLong);
    case EINVAL:
      return KessaFailure(400, kNotAccepted);
    case ENOENT:
    case ENOTDIR:
      return KessaFailure(404, kGone);
    case EACCES:
    case EPERM:
    case EROFS:
      return KessaFailure(403, kNotAllowed);
    case ENOSPC:
    case EDQUOT:
      return KessaFailure(507, kNoRoom);
    default:
      break;
  }
  const std::string action = kind == BrowserEdit::Kind::folder ? "create the folder"
                             : move                            ? "move"
                                                               : "rename";
  return KessaFailure(500, "Couldn\u2019t " + action + " \u201c" + name +
                               "\u201d: " + error.code().message() + ".");
}

MainTask BrowserEdits::apply(BrowserEdit edit, std::string text) {
  const std::string name = kessa::UnicodeText::trimmingBlanksAndNewlines(text);
  // Handled before the drive check, as a new location needs neither an entry nor a selected drive;
  // validateName is not applied to it.
  if (edit.kind == BrowserEdit::Kind::location) {
    auto create = join(model_.createLocation(name));
    co_await create;
    co_return;
  }
  // A copy, so the edit stays on this drive even if the selection changes while the coroutine is
  // suspended.
  const std::string drive = model_.catalog.selectedDrive.get();
  // The same path on the drive shown now is another item than the one the sheet was opened for.
  if (edit.entry && edit.entry->drive != drive) throw KessaFailure(409, kDriveChanged);
  std::function<void(const MountedTree&)> work;
  switch (edit.kind) {
    case BrowserEdit::Kind::rename: {
      validateName(name);
      const std::string from = edit.entry->path;
      const std::string to = joined(parentOf(from), name);
      // Compared before refuseListed, which would otherwise find the entry itself and call its own
      // name taken.
      if (to != from) {
        refuseListed(to, name);
        work = [from, to](const MountedTree& tree) { tree.rename(from, to); };
      }
      break;
    }
    case BrowserEdit::Kind::move: {
      const std::string folder = destinationFolder(name);
      const std::string from = edit.entry->path;
      // The added slash keeps siblings apart: "/a" may move into "/ab" but not into "/a/b".
      if (folder == from || folder.starts_with(from + "/")) throw KessaFailure(400, kIntoItself);
      const std::string to = joined(folder, edit.entry->name());
      if (to != from) {
        // Only the folder on show has a listing to check; for another folder the drive's answer
        // decides.
        if (folder == browser_.state.directory.get()) refuseListed(to, edit.entry->name(), true);
        work = [from, to](const MountedTree& tree) { tree.rename(from, to); };
      }
      break;
    }
    case BrowserEdit::Kind::folder: {
      validateName(name);
      const std::string path = joined(browser_.state.directory.get(), name);
      refuseListed(path, name);
      work = [path](const MountedTree& tree) { tree.createFolder(path); };
      break;
    }
    case BrowserEdit::Kind::location:
      break;
  }
  // In a move, `name` holds the typed folder path, so messages take the entry's name instead.
  const std::string named = edit.kind == BrowserEdit::Kind::move ? edit.entry->name() : name;
  auto changed = join(
      change(drive, [work = std::move(work), kind = edit.kind, named](const MountedTree& tree) {
        // Empty when the item is already in place; calling an empty std::function would throw.
        if (!work) return;
        try {
          work(tree);
        } catch (const std::system_error& error) {
          throw failure(error, kind, named);
        }
      }));
  co_await changed;
}

void BrowserEdits::refuseListed(const std::string& path, const std::string& name, bool move) const {
  // Searches files rather than visible, so an entry hidden for its leading dot still counts as
  // taken.
  for (const FileEntry& entry : browser_.state.files.get()) {
    if (entry.path == path) throw KessaFailure(409, taken(name, move));
  }
}

MainTask BrowserEdits::change(std::string drive, std::function<void(const MountedTree&)> work) {
  std::filesystem::path root;
  auto mounted = join(browser_.rootURL(drive, root));
  co_await mounted;
  {
    // The stop token is ignored, so an edit that has begun is not cut short by it. A failure
    // leaves at the await, and the refresh below is skipped.
    auto done = offMain([tree = MountedTree(root, files_), work](std::stop_token) { work(tree); });
    co_await done;
  }
  model_.changed(drive);
  auto listed = join(browser_.load(false, true));
  co_await listed;
}

}  // namespace varnex
