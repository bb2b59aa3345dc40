#include "VarnexKessa/browser/BrowserEdits.h"

#include <vector>

#include "KessaCore/records/KessaFailure.h"
#include "platform/UnicodeText.h"

namespace varnex {

using kessa::FileEntry;
using kessa::KessaFailure;

namespace {

// "/a/b" → "/a", "/a" → "/".
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

// The move's destination folder as one drive path: it must start with "/" and hold no ".."
// part; empty parts (doubled or trailing slashes) are left out.
std::string destinationFolder(const std::string& text) {
  if (text.empty() || text.front() != '/') throw KessaFailure(400, BrowserEdits::kBadFolderPath);
  std::string folder;
  std::size_t start = 1;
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
}

MainTask BrowserEdits::apply(BrowserEdit edit, std::string text) {
  const std::string name = kessa::UnicodeText::trimmingBlanksAndNewlines(text);
  if (edit.kind == BrowserEdit::Kind::location) {
    auto create = join(model_.createLocation(name));
    co_await create;
    co_return;
  }
  const std::string drive = model_.selectedDrive.get();
  // The same path on the drive shown now is another item than the one the sheet was opened for.
  if (edit.entry && edit.entry->drive != drive) throw KessaFailure(409, kDriveChanged);
  std::function<void(const MountedTree&)> work;
  switch (edit.kind) {
    case BrowserEdit::Kind::rename: {
      validateName(name);
      const std::string from = edit.entry->path;
      const std::string to = joined(parentOf(from), name);
      if (to != from) work = [from, to](const MountedTree& tree) { tree.rename(from, to); };
      break;
    }
    case BrowserEdit::Kind::move: {
      const std::string folder = destinationFolder(name);
      const std::string from = edit.entry->path;
      if (folder == from || folder.starts_with(from + "/")) throw KessaFailure(400, kIntoItself);
      const std::string to = joined(folder, edit.entry->name());
      if (to != from) work = [from, to](const MountedTree& tree) { tree.rename(from, to); };
      break;
    }
    case BrowserEdit::Kind::folder: {
      validateName(name);
      const std::string path = joined(browser_.state.directory.get(), name);
      work = [path](const MountedTree& tree) { tree.createFolder(path); };
      break;
    }
    case BrowserEdit::Kind::location:
      break;
  }
  auto changed = join(change(drive, std::move(work)));
  co_await changed;
}

MainTask BrowserEdits::change(std::string drive, std::function<void(const MountedTree&)> work) {
  std::filesystem::path root;
  auto mounted = join(browser_.rootURL(drive, root));
  co_await mounted;
  if (work) {
    auto done = offMain([tree = MountedTree(root, files_), work](std::stop_token) { work(tree); });
    co_await done;
  }
  model_.changed(drive);
  auto listed = join(browser_.load(false, true));
  co_await listed;
}

}  // namespace varnex
