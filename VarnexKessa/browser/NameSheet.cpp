/*
 * Runs the save action of a one-field sheet and turns its outcome into observed state. save()
 * raises working and starts saving(), which waits for the action, sets closed on success or error
 * on failure, and lowers working last. Until then canSave() turns further saves away.
 */
#include "VarnexKessa/browser/NameSheet.h"

#include "VarnexKessa/browser/DriveBrowser.h"
#include "platform/UnicodeText.h"

namespace varnex {

NameSheet::NameSheet(BrowserEdit intent, Save save, MainExecutor& executor,
                     kessa::TaskGroup& workers)
    : name(intent.kind == BrowserEdit::Kind::rename && intent.entry ? intent.entry->name() : ""),
      intent_(std::move(intent)),
      save_(std::move(save)),
      executor_(executor),
      workers_(workers) {}

const char* NameSheet::title() const {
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

bool NameSheet::canSave() const {
  // Trimming serves this test only; save() passes the name on with its blanks.
  return !working.get() && !kessa::UnicodeText::trimmingBlanksAndNewlines(name.get()).empty();
}

void NameSheet::save() {
  if (!canSave()) return;
  working.set(true);
  task_.emplace(saving(name.get()));
  task_->start(executor_, workers_);
}

MainTask NameSheet::saving(std::string text) {
  std::exception_ptr failure;
  try {
    // Called inside the try block, so an exception thrown before a task is returned is reported
    // like one from the task.
    auto saved = join(save_(std::move(text)));
    co_await saved;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    closed.set(true);
  } else {
    error.set(DriveBrowser::description(failure));
  }
  working.set(false);
}

}  // namespace varnex
