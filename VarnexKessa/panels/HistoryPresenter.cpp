/*
 * Fills the version-history sheet's state with coroutines and derives its rows from that state on
 * demand. Each load brackets its work with begin() and end(), collects results in locals and
 * copies them into state_ only after checking the stop request and the client again, since either
 * may change during an await. Errors are caught, carried past the handler and turned into
 * localError at the end. Restores run as static coroutines that hold the presenter weakly and,
 * when they succeed, finish with a fresh load().
 */
#include "VarnexKessa/panels/HistoryPresenter.h"

#include <algorithm>

#include "KessaCore/client/history/UploadedHistoryReader.h"
#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/model/FailureText.h"
#include "VarnexKessa/panels/SuggestedName.h"
#include "platform/Cancelled.h"

namespace varnex {

namespace {

// The text a failure writes; none for a cancellation, which writes nothing.
std::optional<std::string> textOf(const std::exception_ptr& failure) {
  // The cancellation handler stands before the general one, so a cancellation can never be given a
  // text.
  try {
    std::rethrow_exception(failure);
  } catch (const kessa::Cancelled&) {
    return std::nullopt;
  } catch (const std::exception& thrown) {
    return failureText(thrown);
  }
}

}  // namespace

HistoryPresenter::HistoryPresenter(KessaModel& model, MainExecutor& executor,
                                   kessa::TaskGroup& workers, kessa::FileEntry entry,
                                   HistorySource* source)
    : model_(model),
      executor_(executor),
      workers_(workers),
      entry_(std::move(entry)),
      modelSource_(model),
      source_(source ? *source : modelSource_) {
  // onChange is still empty during construction, so changed() does nothing until the owner sets
  // it.
  observers_.push_back(model_.surfaces.busy.subscribe([this](bool) { changed(); }));
  observers_.push_back(model_.surfaces.slotFree.subscribe([this](bool) { changed(); }));
  // Only later changes arrive here: the client the sheet opened with is the one it shows.
  observers_.push_back(
      model_.session.client.subscribe([this](const std::shared_ptr<kessa::KessaClient>&) {
        // The lists go before the view is told, so a redraw from changed() finds no rows of the
        // former client. onDismiss comes last, and no member is touched after it.
        state_.local.reset();
        state_.pendingVersions.clear();
        state_.pendingCursor.reset();
        state_.uploaded.clear();
        changed();
        if (onDismiss) onDismiss();
      }));
}

HistoryPresenter::~HistoryPresenter() = default;

void HistoryPresenter::run(MainTask task) { keep(std::move(task)); }

// Finished tasks are dropped here, not when they end. The task is stored before it starts, so it
// runs at its final address. A std::list leaves other elements in place on insertion and removal,
// so the returned reference stays valid until its own task is done and a later keep() removes it.
const MainTask& HistoryPresenter::keep(MainTask task) {
  tasks_.remove_if([](const MainTask& held) { return held.done(); });
  tasks_.push_back(std::move(task));
  tasks_.back().start(executor_, workers_);
  return tasks_.back();
}

std::size_t HistoryPresenter::runningForTesting() const {
  const auto running = std::count_if(tasks_.begin(), tasks_.end(),
                                     [](const MainTask& task) { return !task.done(); });
  return static_cast<std::size_t>(running) + (loadTask_ && !loadTask_->done() ? 1 : 0);
}

// emplace() destroys whatever task is still held, which is why refresh() first moves a running one
// into tasks_.
void HistoryPresenter::shown() {
  loadTask_.emplace(load());
  loadTask_->start(executor_, workers_);
}

void HistoryPresenter::refresh() {
  ++state_.reload;
  if (loadTask_ && !loadTask_->done()) {
    // Cancelled, not dropped: it still ends its operation (and loading) when its await returns.
    loadTask_->cancel();
    // The old load still counts in running_. If the new one begins first, the count goes 1, 2, and
    // back to 1 when the old one ends, so loading stays true until the new load ends too.
    tasks_.push_back(std::move(*loadTask_));
  }
  shown();
}

void HistoryPresenter::showEarlierChanges() { run(loadEarlier()); }

void HistoryPresenter::showEarlierUploaded() { run(loadEarlierUploaded()); }

// Operations may overlap, so each adds one to the count. Starting any of them also removes the
// last error text, so a text meant to stay must be set after the begin() of any nested load.
void HistoryPresenter::begin() {
  ++running_;
  state_.loading = true;
  state_.localError.reset();
  changed();
}

void HistoryPresenter::end() {
  running_ = std::max(running_ - 1, 0);
  state_.loading = running_ > 0;
  changed();
}

// Replaces the whole list, including earlier pages added by loadEarlier(): the rows and the cursor
// return to those of this first page together.
void HistoryPresenter::apply(const kessa::LocalFileHistory& history) {
  state_.local = history;
  state_.pendingVersions = history.changes;
  state_.pendingCursor = history.nextCursor();
}

MainTask HistoryPresenter::load() {
  const std::shared_ptr<kessa::KessaClient> kept = model_.session.client.get();
  if (!kept) co_return;
  begin();
  // Only the uploaded pages are emptied at the start; the local rows stay visible until the first
  // read succeeds.
  state_.uploaded.clear();
  std::exception_ptr failure;
  try {
    kessa::LocalFileHistory history;
    {
      // The task writes into `history` by reference, so the result is declared outside the block
      // that holds the task and outlives it.
      auto read = join(source_.fileHistory(target(), std::nullopt, history));
      co_await read;
    }
    // With kFetches at 3, attempts 0, 1 and 2 each fetch the uploaded pages once. A mismatch after
    // attempt 0 or 1 reads the local page anew and goes round again; one after attempt 2 throws.
    for (int attempt = 0;; ++attempt) {
      if (co_await stopRequested() || !still(kept)) break;
      apply(history);
      changed();
      const std::vector<kessa::FileEntry> sources = history.uploadedSources();
      // Without an uploaded source there is nothing to fetch, and the uploaded list stays empty as
      // cleared above.
      if (sources.empty()) break;
      std::vector<kessa::UploadedFileHistory> pages;
      {
        auto fetch = join(source_.uploadedFileHistories(history, pages));
        co_await fetch;
      }
      kessa::LocalFileHistory again;
      {
        auto read = join(source_.fileHistory(target(), std::nullopt, again));
        co_await read;
      }
      if (co_await stopRequested()) break;
      // Equal source lists before and after the fetch mean that the pages belong to the local
      // state being shown. The second read is applied, as it is the newer, and in the same step as
      // the pages.
      if (sources == again.uploadedSources()) {
        if (still(kept)) {
          apply(again);
          state_.uploaded = std::move(pages);
        }
        break;
      }
      // The sources changed while their pages were fetched: an upload is landing.
      if (attempt == kFetches - 1) {
        throw kessa::KessaFailure(kessa::KessaFailure::kChanged, kStillUploading);
      }
      kessa::LocalFileHistory next;
      {
        auto read = join(source_.fileHistory(target(), std::nullopt, next));
        co_await read;
      }
      history = std::move(next);
    }
  } catch (...) {
    // A handler may not contain co_await, so the exception is kept here and judged below, where
    // stopRequested() can be awaited.
    failure = std::current_exception();
  }
  // A failure that arrives for a replaced client is dropped with the rest: the sheet closes.
  if (failure && !(co_await stopRequested()) && still(kept)) {
    if (std::optional<std::string> text = textOf(failure)) state_.localError = std::move(*text);
  }
  // Reached on every path after begin(), whether by a break, a failure or success; otherwise
  // loading would stay true.
  end();
}

// Needs a cursor and a loaded first page; without either it returns before begin(), so no loading
// state flickers and an error text stays.
MainTask HistoryPresenter::loadEarlier() {
  if (!state_.pendingCursor || !state_.local) co_return;
  const std::shared_ptr<kessa::KessaClient> kept = model_.session.client.get();
  if (!kept) co_return;
  begin();
  std::exception_ptr failure;
  bool fileChanged = false;
  try {
    kessa::LocalFileHistory page;
    auto read = join(source_.fileHistory(target(), state_.pendingCursor, page));
    co_await read;
    if (!(co_await stopRequested()) && still(kept) && state_.local) {
      // A cursor continues one particular state of the file. The page is appended only if its
      // current entry and uploaded sources equal those shown; otherwise the list would mix two
      // states.
      if (page.current == state_.local->current &&
          page.uploadedSources() == state_.local->uploadedSources()) {
        state_.pendingVersions.insert(state_.pendingVersions.end(), page.changes.begin(),
                                      page.changes.end());
        // The last page has no next cursor, which hides the button through showsEarlierChanges().
        state_.pendingCursor = page.nextCursor();
      } else {
        fileChanged = true;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (fileChanged) {
    // Runs inside this operation, so running_ goes from 1 to 2 and back to 1, and loading holds
    // until end() below. The text is set afterwards because the nested begin() clears localError.
    auto reload = join(load());
    co_await reload;
    state_.localError = kChangedReloaded;
  } else if (failure && !(co_await stopRequested()) && still(kept)) {
    if (std::optional<std::string> text = textOf(failure)) state_.localError = std::move(*text);
  }
  end();
}

MainTask HistoryPresenter::loadEarlierUploaded() {
  if (!state_.local) co_return;
  const std::shared_ptr<kessa::KessaClient> kept = model_.session.client.get();
  if (!kept) co_return;
  begin();
  std::exception_ptr failure;
  try {
    // One request at a time, one page for each history that has an earlier one.
    auto extend = offMain([kept, histories = state_.uploaded](std::stop_token stop) {
      // This body runs off the main thread and therefore works on copies: the histories as they
      // were at the call, and a shared pointer that keeps the client alive. state_ is not touched
      // here.
      kessa::UploadedHistoryReader reader(*kept);
      std::vector<kessa::UploadedFileHistory> extended;
      for (const kessa::UploadedFileHistory& history : histories) {
        // A history already at its end is carried over unchanged; leaving it out would remove its
        // rows when the result replaces state_.uploaded.
        if (!history.nextCursor()) {
          extended.push_back(history);
          continue;
        }
        extended.push_back(
            history.appending(reader.page(history.entry(), history.nextCursor(), stop)));
      }
      return extended;
    });
    std::vector<kessa::UploadedFileHistory> extended = co_await extend;
    kessa::LocalFileHistory fresh;
    auto read = join(source_.fileHistory(target(), std::nullopt, fresh));
    co_await read;
    if (!(co_await stopRequested()) && still(kept) && state_.local) {
      // The pages took time to fetch, so the file is read again first. A difference throws into
      // this function's own handler, discards the extended pages and leaves the shown ones as they
      // were.
      if (fresh.current != state_.local->current ||
          fresh.uploadedSources() != state_.local->uploadedSources()) {
        throw kessa::KessaFailure(kessa::KessaFailure::kChanged, kChangedContinue);
      }
      state_.uploaded = std::move(extended);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !(co_await stopRequested()) && still(kept)) {
    if (std::optional<std::string> text = textOf(failure)) state_.localError = std::move(*text);
  }
  end();
}

std::string HistoryPresenter::fileName() const {
  return state_.local ? state_.local->current.name() : entry_.name();
}

bool HistoryPresenter::canRefresh() const { return !state_.loading && !model_.surfaces.busy.get(); }

bool HistoryPresenter::showsLocalSection() const {
  return state_.local && state_.local->hasPendingChanges;
}

std::vector<HistoryPresenter::Row> HistoryPresenter::localRows() const {
  std::vector<Row> rows;
  if (!showsLocalSection()) return rows;
  const kessa::FileEntry& current = state_.local->current;
  // Pending changes without a new version mean that only the location differs. The single row then
  // offers the current entry for saving, and its label takes the place of Restore.
  if (state_.local->changes.empty()) {
    rows.push_back(Row{.id = "current",
                       .modified = current.modified,
                       .size = current.size,
                       .operation = "Location changed",
                       .label = "Current",
                       .copy = current,
                       .source = FileExportSource::current});
  }
  const bool actionsEnabled = !model_.surfaces.busy.get() && !state_.loading;
  for (const kessa::LocalFileVersion& version : state_.pendingVersions) {
    // An entry without a head matches no version, so no row is then marked as current.
    const bool isCurrent = current.head && version.id() == *current.head;
    rows.push_back(Row{.id = version.id(),
                       .modified = version.entry.modified,
                       .size = version.entry.size,
                       .operation = version.operation,
                       .label = isCurrent ? std::optional<std::string>("Current") : std::nullopt,
                       .restoreEnabled = !isCurrent && actionsEnabled,
                       .copy = version.entry,
                       .source = FileExportSource::localVersion,
                       .local = version});
  }
  return rows;
}

std::vector<HistoryPresenter::Row> HistoryPresenter::uploadedRows() const {
  std::vector<Row> rows;
  const bool pending = state_.local && state_.local->hasPendingChanges;
  // Restoring an uploaded version also requires the local history to be loaded and free of pending
  // changes.
  const bool restorable =
      !model_.surfaces.busy.get() && !state_.loading && state_.local.has_value() && !pending;
  for (kessa::UploadedHistoryVersion& version :
       kessa::UploadedHistoryVersion::merge(state_.uploaded)) {
    const bool isHead = version.file.head && version.version.id == *version.file.head;
    std::optional<std::string> label;
    // With pending changes the head is merely the newest uploaded version, as a local one is ahead
    // of it, so it reads "Uploaded" instead of "Current".
    if (isHead) label = pending ? "Uploaded" : "Current";
    Row row{.id = version.id(),
            .modified = version.version.modified,
            .size = version.version.size,
            .label = std::move(label),
            .restoreEnabled = !isHead && restorable,
            .copy = version.file.atVersion(version.version),
            .source = FileExportSource::cloudVersion};
    // Moved last, because the fields above are read from `version`.
    row.uploaded = std::move(version);
    rows.push_back(std::move(row));
  }
  return rows;
}

bool HistoryPresenter::showsEarlierUploaded() const {
  return std::any_of(
      state_.uploaded.begin(), state_.uploaded.end(),
      [](const kessa::UploadedFileHistory& history) { return history.nextCursor().has_value(); });
}

bool HistoryPresenter::canSaveCopy() const { return model_.surfaces.slotFree.get(); }

std::string HistoryPresenter::note() const {
  return showsLocalSection() ? kPendingNote : kPlainNote;
}

std::string HistoryPresenter::detail(const Row& row) {
  std::string line = ByteCountText::of(row.size);
  if (row.operation) line += " \u00b7 " + *row.operation;
  return line;
}

void HistoryPresenter::saveCopy(const Row& row) {
  if (!canSaveCopy()) return;
  // Offered under the file's current name, whatever version it holds.
  const std::string& path = state_.local ? state_.local->current.path : entry_.path;
  model_.download(row.copy, row.source, SuggestedName::of(path));
}

void HistoryPresenter::restore(const Row& row) {
  if (!row.restoreEnabled) return;
  // The model keeps the restore's task, which may outlive this presenter, so it gets a weak handle
  // and never `this`.
  std::weak_ptr<HistoryPresenter*> self = self_;
  KessaModel& model = model_;
  if (row.local && state_.local) {
    // The lambda passes its captures as arguments by value: a coroutine keeps its parameters in
    // its own frame, while the lambda's captures last only as long as the lambda.
    model_.run(
        model_.perform([&model, self, version = row.local->entry, current = state_.local->current] {
          return restoreLocal(model, self, version, current);
        }));
  } else if (row.uploaded) {
    model_.run(model_.perform([&model, self, version = *row.uploaded, expected = target()] {
      return restoreUploaded(model, self, version, expected);
    }));
  }
}

MainTask HistoryPresenter::restoreLocal(KessaModel& model, std::weak_ptr<HistoryPresenter*> self,
                                        kessa::FileEntry version, kessa::FileEntry current) {
  kessa::FileEntry restored;
  std::exception_ptr failure;
  try {
    auto request = join(model.restoreLocalVersion(version, current, restored));
    co_await request;
  } catch (...) {
    failure = std::current_exception();
  }
  // The presenter may have gone during the request, so it is looked up only now. The restore
  // itself has taken place either way; just the sheet's update is skipped.
  const std::shared_ptr<HistoryPresenter*> alive = self.lock();
  if (!alive) co_return;
  HistoryPresenter& sheet = **alive;
  if (failure) {
    if (std::optional<std::string> text = textOf(failure)) sheet.state_.localError = *text;
    sheet.changed();
    co_return;
  }
  // From now on the sheet follows the restored file.
  sheet.state_.reference = restored;
  // target() already returns the restored entry here, so this load asks for its history.
  auto reload = join(reloadAfterRestore(self));
  co_await reload;
}

// The catalog refresh shares the request's try block: if either fails, its text is shown and the
// reload is skipped. Unlike a local restore, this leaves state_.reference alone.
MainTask HistoryPresenter::restoreUploaded(KessaModel& model, std::weak_ptr<HistoryPresenter*> self,
                                           kessa::UploadedHistoryVersion version,
                                           kessa::FileEntry expected) {
  std::exception_ptr failure;
  try {
    auto request = join(model.restoreUploadedVersion(version.version, version.file, expected));
    co_await request;
    auto catalog = join(model.refresh());
    co_await catalog;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::shared_ptr<HistoryPresenter*> alive = self.lock();
  if (!alive) co_return;
  if (failure) {
    HistoryPresenter& sheet = **alive;
    if (std::optional<std::string> text = textOf(failure)) sheet.state_.localError = *text;
    sheet.changed();
    co_return;
  }
  auto reload = join(reloadAfterRestore(self));
  co_await reload;
}

MainTask HistoryPresenter::reloadAfterRestore(std::weak_ptr<HistoryPresenter*> self) {
  const std::shared_ptr<HistoryPresenter*> alive = self.lock();
  if (!alive) co_return;
  // The load is the presenter's, so that it goes with the presenter; the restore (the model's)
  // only waits for it. Not the sheet's load task: the refresh button does not cancel it.
  const MainTask& reload = (*alive)->keep((*alive)->load());
  // Waits just for the end: load() puts its own failures into localError.
  auto ended = awaitEnd(reload);
  co_await ended;
}

}  // namespace varnex
