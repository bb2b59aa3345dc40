/*
 * Builds the state of a sync card from the model's uploads, saved changes, connection and upload
 * rate. The subscriptions, toggle() and the constructor all lead to apply(), which reads every
 * value anew and reports the State only when it differs from the last. The title and icon are
 * worked out each time, the rows only while the card is expanded. review() just sets a flag in the
 * model.
 */
#include "VarnexKessa/panels/FileSyncPresenter.h"

#include <algorithm>
#include <set>
#include <utility>

#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/model/ModelSession.h"

namespace varnex {

using kessa::FileSyncActivity;
using kessa::JournalInspection;

namespace {

// An optional flag counts only when it holds true.
bool set(const std::optional<bool>& flag) { return flag.value_or(false); }

// The drive id of an upload record's key (the drive id, ":", the file's inode).
std::string driveOf(const std::string& key) { return key.substr(0, key.find(':')); }

// "docs/a.txt" gives "a.txt"; a path without a slash comes back whole.
std::string lastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

FileSyncPresenter::FileSyncPresenter(KessaModel& model, std::function<void()> changed)
    : model_(model), changed_(std::move(changed)) {
  subscriptions_.push_back(model_.network.fileSyncItems.subscribe(
      [this](const std::vector<FileSyncActivity::Item>&) { apply(); }));
  subscriptions_.push_back(model_.saved.savedChanges.subscribe(
      [this](const std::vector<kessa::SavedDriveChanges>&) { apply(); }));
  subscriptions_.push_back(model_.saved.summary.subscribe([this](const auto&) { apply(); }));
  subscriptions_.push_back(model_.session.connection.subscribe([this](const auto&) { apply(); }));
  subscriptions_.push_back(
      model_.network.traffic.subscribe([this](const ModelNetwork::Traffic&) { apply(); }));
  apply();
}

// expanded_ is the one input that does not come from the model; it is copied into the State, so a
// toggle always counts as a change.
void FileSyncPresenter::toggle() {
  expanded_ = !expanded_;
  apply();
}

void FileSyncPresenter::review() { model_.surfaces.showSavedChanges.set(true); }

// Drives without an inspection add nothing, and system metadata is left out so that it cannot make
// the card appear or its title say that files are syncing.
std::vector<JournalInspection::Change> FileSyncPresenter::pending(
    const std::vector<kessa::SavedDriveChanges>& drives) {
  std::vector<JournalInspection::Change> changes;
  for (const kessa::SavedDriveChanges& drive : drives) {
    if (!drive.inspection) continue;
    for (const JournalInspection::Change& change : drive.inspection->changes)
      if (!FileSyncActivity::isSystemMetadata(change.path)) changes.push_back(change);
  }
  return changes;
}

// The order of the tests decides: failure comes before progress, so an item that is both failed
// and active reads as failed, and a durable failure gets the saved text instead of the plain one.
std::string FileSyncPresenter::detail(const FileSyncActivity::Item& item) {
  if (item.failed && set(item.durable)) return std::string(LinuxTexts::kSavedReviewPending.onLinux);
  if (item.failed) return kUploadFailed;
  // The header says that changes upload: the row says how far this file got.
  if (item.active && item.total > 0) {
    return ByteCountText::of(item.acknowledged) + kOf + ByteCountText::of(item.total) + kSent;
  }
  // Without a positive total there is nothing to measure against, so only the bytes acknowledged
  // so far are named.
  if (item.active) return kUploadingDetail + ByteCountText::of(item.acknowledged) + kSent;
  // Tested before the final text, which would otherwise call a file done while more of it is still
  // to come.
  if (set(item.awaitingJournal)) return kMorePending;
  // "Changes uploaded" is the header's, over every file: the row says what this one sent.
  return item.total > 0 ? kDone + std::string(" \u00b7 ") + ByteCountText::of(item.total) : kDone;
}

void FileSyncPresenter::apply() {
  const std::vector<FileSyncActivity::Item>& items = model_.network.fileSyncItems.get();
  const std::vector<JournalInspection::Change> waiting = pending(model_.saved.savedChanges.get());
  const bool attention = model_.saved.savedChangesNeedAttention();
  const auto any = [&](auto flag) { return std::any_of(items.begin(), items.end(), flag); };
  const bool failed = any([](const FileSyncActivity::Item& item) { return item.failed; });

  State next;
  next.expanded = expanded_;
  // Offline, nothing syncs: the browser's offline notice says that saved changes wait, and the
  // card shows only what needs the user.
  const ModelSession::Connection& connection = model_.session.connection.get();
  // Offline counts only while connected; without a connection the card follows the ordinary rule
  // below.
  const bool offline = connection.connected && connection.offline;
  // One plain waiting change shows the card online but not offline; a failed upload shows it in
  // both cases.
  next.visible = offline ? attention || failed : !items.empty() || !waiting.empty() || attention;
  next.icon = attention || failed ? kAttentionIcon : kUploadIcon;
  // The most pressing condition wins: trouble, then waiting changes, then active uploads. The last
  // title is also what a hidden card with no items carries.
  if (attention || failed)
    next.title = kNeedAttention;
  else if (!waiting.empty() ||
           any([](const FileSyncActivity::Item& item) { return set(item.awaitingJournal); }))
    next.title = kSyncing;
  else if (any([](const FileSyncActivity::Item& item) { return item.active; }))
    next.title = kUploading;
  else
    next.title = kUploaded;
  const std::int64_t rate = model_.network.traffic.get().uploadRate;
  // Added to whichever title was chosen, so a failed file beside an active one shows the attention
  // title with the rate.
  if (rate > 0 && any([](const FileSyncActivity::Item& item) { return item.active; }))
    next.title += " \u00b7 " + ByteCountText::of(rate) + kPerSecond;
  // A collapsed card keeps its rows empty and review false, so progress that alters only a row
  // does not call changed_.
  if (expanded_) {
    for (std::size_t i = 0; i < std::min(items.size(), kShownRows); ++i) {
      const FileSyncActivity::Item& item = items[i];
      Upload row{item.id, item.name, detail(item), item.failed, item.active, false, 0};
      // A total of 0 gives the spinner and avoids dividing by zero; otherwise 25 acknowledged of
      // 100 gives 0.25. Rows that are not active keep no spinner and a fraction of 0.
      row.spinner = item.active && item.total == 0;
      if (item.active && item.total != 0)
        row.fraction =
            static_cast<double>(item.acknowledged) / static_cast<double>(std::abs(item.total));
      next.uploads.push_back(std::move(row));
    }
    // One row a file: a file saved in several changes is one file waiting, blocked when any of
    // its changes is, and a file whose upload has a row above is not listed again.
    std::set<std::pair<std::string, std::string>> uploading;  // drive id, name
    // Built from the rows just made, not from all items, so a file whose upload fell beyond
    // kShownRows can still be listed as waiting.
    for (const Upload& row : next.uploads) uploading.emplace(driveOf(row.id), row.name);
    // The pointers lead into the model's own list, so savedChanges must not change until the
    // waiting rows below are built.
    std::vector<std::pair<const JournalInspection::Change*, bool>> files;
    for (const kessa::SavedDriveChanges& drive : model_.saved.savedChanges.get()) {
      if (!drive.inspection) continue;
      for (const JournalInspection::Change& change : drive.inspection->changes) {
        // The same metadata filter as in pending(), so that the rows agree with the title.
        if (FileSyncActivity::isSystemMetadata(change.path) ||
            uploading.contains({drive.id, lastComponent(change.path)}))
          continue;
        const auto same = std::find_if(files.begin(), files.end(), [&](const auto& file) {
          return file.first->path == change.path;
        });
        // Merging goes on after the list is full: a later blocked change still marks a file listed
        // earlier, while new files are no longer added. Two changes of one file, the first waiting
        // and the second blocked, make one blocked row.
        if (same != files.end()) {
          same->second = same->second || change.blocked;
        } else if (files.size() < kShownRows) {
          files.emplace_back(&change, change.blocked);
        }
      }
    }
    // Rows keep the order in which each file was first met.
    for (const auto& [change, blocked] : files) {
      next.waiting.push_back({change->id.text(), lastComponent(change->path),
                              std::string(blocked ? LinuxTexts::kSavedNeedsAttention.onLinux
                                                  : LinuxTexts::kSavedWaitingForCloud.onLinux)});
    }
    next.review = model_.saved.hasSavedChanges();
  }
  if (next == state_) return;
  state_ = std::move(next);
  if (changed_) changed_();
}

}  // namespace varnex
