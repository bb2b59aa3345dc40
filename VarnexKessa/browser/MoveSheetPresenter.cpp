/*
 * Browses folders for a move through observed fields. The navigation methods only set path or
 * retryID, and the constructor's subscriptions turn either change into list(), which replaces the
 * listing task; its coroutine then fills folders or error and ends loading. moveHere() passes the
 * path on show to the move action and lets runSheetAction() settle closed, error and working.
 */
#include "VarnexKessa/browser/MoveSheetPresenter.h"

#include <algorithm>
#include <numeric>

#include "VarnexKessa/browser/DriveBrowser.h"
#include "VarnexKessa/browser/ListingOrder.h"
#include "VarnexKessa/browser/SheetAction.h"

namespace varnex {

using kessa::FileEntry;

namespace {

// "/a/b" gives "/a"; both "/a" and "/" give "/".
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

MoveSheetPresenter::MoveSheetPresenter(KessaModel& model, FileEntry entry, Move move,
                                       MainExecutor& executor, kessa::TaskGroup& workers)
    : model_(model),
      entry_(std::move(entry)),
      move_(std::move(move)),
      executor_(executor),
      workers_(workers) {
  // list() does nothing until shown() has run, so a path set before that is simply the first one
  // listed.
  keys_.push_back(path.subscribe([this](const std::string&) { list(); }));
  keys_.push_back(retryID.subscribe([this](const kessa::Uuid&) { list(); }));
}

std::string MoveSheetPresenter::title() const { return "Move \u201C" + entry_.name() + "\u201D"; }

std::string MoveSheetPresenter::location() const {
  std::string location = kNoDrive;
  for (const kessa::Drive& drive : model_.catalog.drives.get()) {
    if (drive.id == entry_.drive) location = drive.name;
  }
  // The folders as the user names them, not the drive's path: "Demo › Pictures › 2024".
  const std::string& shown = path.get();
  // Starts past the leading slash, and min() turns a missing slash into the end of the path:
  // "/Pictures/2024" gives 1 to 9, then 10 to 14.
  for (std::size_t start = 1; start < shown.size();) {
    const std::size_t end = std::min(shown.find('/', start), shown.size());
    if (end > start) location += " \u203A " + shown.substr(start, end - start);
    start = end + 1;
  }
  return location;
}

// The folder the entry already lies in is no target: for "/a/b" that is "/a". An error blocks the
// move too, even one left by a failed move, until list() clears it.
bool MoveSheetPresenter::canMove() const {
  return !loading.get() && !working.get() && !error.get() && path.get() != parentOf(entry_.path);
}

void MoveSheetPresenter::shown() {
  if (shown_) return;
  shown_ = true;
  list();
}

void MoveSheetPresenter::goUp() {
  if (canGoUp()) path.set(parentOf(path.get()));
}

void MoveSheetPresenter::openFolder(const FileEntry& folder) {
  if (canOpenFolders()) path.set(folder.path);
}

void MoveSheetPresenter::retry() {
  if (canRetry()) retryID.set(kessa::Uuid::random());
}

void MoveSheetPresenter::cancel() {
  if (canCancel()) closed.set(true);
}

void MoveSheetPresenter::moveHere() {
  if (!canMove()) return;
  working.set(true);
  error.set(std::nullopt);
  moveTask_.emplace(runSheetAction(move_(path.get()), closed, error, working));
  moveTask_->start(executor_, workers_);
}

void MoveSheetPresenter::list() {
  if (!shown_) return;
  // Replacing the run abandons it: its reply never reaches the state.
  listing_.reset();
  // Raised before folders is emptied, so showsNoSubfolders() does not turn true in between.
  loading.set(true);
  error.set(std::nullopt);
  folders.set({});
  listing_.emplace(listing(path.get()));
  listing_->start(executor_, workers_);
}

// Taken by value, so the coroutine keeps the folder it was started for and can compare it after
// the wait.
MainTask MoveSheetPresenter::listing(std::string requested) {
  std::vector<FileEntry> listed;
  std::exception_ptr failure;
  try {
    auto files = join(model_.browserFiles(entry_.drive, requested, false, true, listed));
    co_await files;
  } catch (...) {
    failure = std::current_exception();
  }
  // Tested before the failure is looked at, so an old folder's error is not shown for the new one.
  if (path.get() != requested) co_return;
  if (failure) {
    error.set(DriveBrowser::description(failure));
    loading.set(false);
    co_return;
  }
  // Leaving out the entry, known by its inode, keeps a folder from being moved into itself.
  std::erase_if(listed, [&](const FileEntry& item) {
    return !item.isDirectory() || item.name().starts_with(".") || item.inode == entry_.inode;
  });
  // Sorts positions, then copies the entries in that order: indices {2, 0, 1} put listed[2] first.
  const ListingOrder order(listed);
  std::vector<std::size_t> indices(listed.size());
  std::iota(indices.begin(), indices.end(), std::size_t{0});
  order.sort(indices, ListingOrder::kName, true, false);
  std::vector<FileEntry> sorted;
  sorted.reserve(listed.size());
  for (const std::size_t index : indices) sorted.push_back(listed[index]);
  folders.set(std::move(sorted));
  loading.set(false);
}

}  // namespace varnex
