/*
 * Runs a sheet's save action and leaves the outcome to runSheetAction(). save() raises working and
 * starts one task, which sets closed or error and lowers working again; canSave() turns further
 * saves away until then.
 */
#include "VarnexKessa/browser/NameSheetPresenter.h"

#include "VarnexKessa/browser/SheetAction.h"
#include "platform/UnicodeText.h"

namespace varnex {

// name is declared before intent_, so it reads the parameter before that is moved from; swapping
// the two fields would break this.
NameSheetPresenter::NameSheetPresenter(BrowserEdit intent, Save save, MainExecutor& executor,
                                       kessa::TaskGroup& workers)
    : name(intent.kind == BrowserEdit::Kind::rename && intent.entry ? intent.entry->name() : ""),
      intent_(std::move(intent)),
      save_(std::move(save)),
      executor_(executor),
      workers_(workers) {}

const char* NameSheetPresenter::title() const {
  switch (intent_.kind) {
    case BrowserEdit::Kind::rename:
      return kRename;
    case BrowserEdit::Kind::location:
      return kNewLocation;
    case BrowserEdit::Kind::folder:
    case BrowserEdit::Kind::move:
      break;
  }
  return kNewFolder;
}

bool NameSheetPresenter::canSave() const {
  return !working.get() && !kessa::UnicodeText::trimmingBlanksAndNewlines(name.get()).empty();
}

void NameSheetPresenter::save() {
  if (!canSave()) return;
  working.set(true);
  task_.emplace(runSheetAction(save_(name.get()), closed, error, working));
  task_->start(executor_, workers_);
}

}  // namespace varnex
