/*
 * Keeps the sheet presenters in step with the observed state and tells the view when to look
 * again. A change of the editor goes through editorChanged, which builds or drops the name or move
 * presenter and then calls notify; the other watched fields go straight to notify. Nothing stores
 * which sheet is up: sheet() works it out from the fields on each call, and closeSheet only writes
 * those fields back.
 */
#include "VarnexKessa/browser/BrowserSheetsPresenter.h"

namespace varnex {

BrowserSheetsPresenter::BrowserSheetsPresenter(DriveBrowser& browser, BrowserEdits& edits,
                                               KessaModel& model, MainExecutor& executor,
                                               kessa::TaskGroup& workers)
    : browser_(browser), edits_(edits), model_(model), executor_(executor), workers_(workers) {
  subscriptions_.push_back(
      browser_.state.editor.subscribe([this](const auto&) { editorChanged(); }));
  watch(browser_.state.history);
  watch(browser_.state.renamingDrive);
  watch(model_.surfaces.showSettings);
  watch(model_.surfaces.showSavedChanges);
  watch(model_.surfaces.error);
  watch(browser_.state.error);
  watch(model_.surfaces.activeSurface);
  watch(model_.surfaces.showConnection);
  // Subscriptions are in place by now; this picks up an edit that was set before the presenter
  // existed.
  editorChanged();
}

BrowserSheetsPresenter::Sheet BrowserSheetsPresenter::sheet() const {
  if (browser_.state.history.get()) return Sheet::history;
  if (editorID_) return Sheet::editor;
  if (model_.surfaces.showSettings.get()) return Sheet::settings;
  if (model_.surfaces.showSavedChanges.get()) return Sheet::savedChanges;
  return Sheet::none;
}

void BrowserSheetsPresenter::closeSheet(Sheet closing) {
  switch (closing) {
    case Sheet::history:
      // Keeps a second close of the same sheet from calling historyClosed again.
      if (!browser_.state.history.get()) return;
      browser_.state.history.set(std::nullopt);
      browser_.historyClosed();
      return;
    case Sheet::editor:
      browser_.state.editor.set(std::nullopt);
      return;
    case Sheet::settings:
      model_.surfaces.showSettings.set(false);
      return;
    case Sheet::savedChanges:
      model_.surfaces.showSavedChanges.set(false);
      return;
    case Sheet::none:
      return;
  }
}

void BrowserSheetsPresenter::renameLocation(const std::string& name) {
  if (const std::optional<kessa::Drive> drive = browser_.state.renamingDrive.get()) {
    model_.renameDrive(drive->id, name);
  }
  browser_.state.renamingDrive.set(std::nullopt);
}

std::size_t BrowserSheetsPresenter::runningForTesting() const {
  std::size_t count = 0;
  // Ended tasks stay in the list until the next edit starts, so they are skipped here.
  for (const auto& task : running_) count += task->done() ? 0 : 1;
  return count;
}

void BrowserSheetsPresenter::notify() {
  // Once remembered, an error stays in onPage_ until it is cleared or another one replaces it
  // there, so closing the connection sheet does not raise an alert for words already read.
  const std::optional<std::string>& error = model_.surfaces.error.get();
  if (!error)
    onPage_.reset();
  else if (error == browser_.state.error.get() || model_.surfaces.showConnection.get())
    onPage_ = error;
  if (changed) changed();
}

void BrowserSheetsPresenter::editorChanged() {
  const std::optional<BrowserEdit>& edit = browser_.state.editor.get();
  const std::optional<kessa::Uuid> id = edit ? std::optional<kessa::Uuid>(edit->id) : std::nullopt;
  // The same id means the same sheet: rebuilding it would lose its presenter's state.
  if (id == editorID_) return;
  // Subscriptions go first, before the presenters whose `closed` they observe.
  sheetSubscriptions_.clear();
  name_.reset();
  move_.reset();
  editorID_ = id;
  if (edit) {
    // The sheet asks to close from inside its own task: the close waits for a turn of its own.
    const auto close = [this, id] {
      // By the time this runs the presenter may be gone or another edit on show; the weak pointer
      // covers the first, the id the second.
      executor_.post([self = std::weak_ptr<BrowserSheetsPresenter*>(self_), id] {
        const auto alive = self.lock();
        if (alive && (*alive)->editorID_ == id) (*alive)->closeSheet(Sheet::editor);
      });
    };
    auto action = [this, edit = *edit](std::string text) { return applied(edit, text); };
    if (edit->kind == BrowserEdit::Kind::move && edit->entry) {
      move_ =
          std::make_unique<MoveSheetPresenter>(model_, *edit->entry, action, executor_, workers_);
      sheetSubscriptions_.push_back(move_->closed.subscribe([close](bool up) {
        if (up) close();
      }));
    } else {
      name_ = std::make_unique<NameSheetPresenter>(*edit, action, executor_, workers_);
      sheetSubscriptions_.push_back(name_->closed.subscribe([close](bool up) {
        if (up) close();
      }));
    }
  }
  notify();
}

MainTask BrowserSheetsPresenter::applied(BrowserEdit edit, std::string text) {
  running_.remove_if([](const auto& task) { return task->done(); });
  // Shared with running_, so the task outlives this coroutine if the sheet that awaits it goes
  // away.
  auto task = std::make_shared<MainTask>(edits_.apply(std::move(edit), std::move(text)));
  running_.push_back(task);
  task->start(executor_, workers_);
  auto ended = awaitEnd(*task);
  co_await ended;
  // Hands the failure on to the sheet that started the action.
  if (const std::exception_ptr failure = task->failure()) std::rethrow_exception(failure);
}

}  // namespace varnex
