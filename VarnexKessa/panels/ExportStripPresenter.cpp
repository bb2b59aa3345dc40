/*
 * Turns the model's running export and its outcome message into the one State that a view draws.
 * Both subscriptions and the constructor lead to apply(), which builds a fresh State and reports
 * it only when it differs from the last. cancel() and dismiss() act on the model alone, and the
 * strip follows through the subscriptions.
 */
#include "VarnexKessa/panels/ExportStripPresenter.h"

#include <algorithm>
#include <utility>

#include "VarnexKessa/app/ByteCountText.h"

namespace varnex {

ExportStripPresenter::ExportStripPresenter(KessaModel& model, std::function<void()> changed)
    : model_(model), changed_(std::move(changed)) {
  subscriptions_.push_back(model_.transfers.fileExport.subscribe(
      [this](const std::optional<FileExportState>&) { apply(); }));
  subscriptions_.push_back(model_.transfers.fileExportMessage.subscribe(
      [this](const std::optional<std::string>&) { apply(); }));
  // Takes up a transfer or message the model already holds, so changed_ may run before the
  // constructor returns.
  apply();
}

void ExportStripPresenter::cancel() { model_.cancelExport(); }

void ExportStripPresenter::dismiss() { model_.transfers.fileExportMessage.set(std::nullopt); }

void ExportStripPresenter::apply() {
  State next;
  if (const std::optional<FileExportState>& running = model_.transfers.fileExport.get()) {
    // The message of an earlier transfer waits behind the running one; it is not cleared here.
    next.card = Card::progress;
    next.title = (running->offline ? kKeepingOffline : kSaving) + running->name;
    next.preparing = running->total < 0;
    if (!next.preparing) {
      // An empty file draws an empty bar rather than dividing by zero.
      next.fraction = static_cast<double>(running->completed) /
                      static_cast<double>(std::max<std::int64_t>(running->total, 1));
      next.bytes =
          ByteCountText::of(running->completed) + " of " + ByteCountText::of(running->total);
      // An empty file gets here at once, since 0 equals 0: its bar is empty while the finishing
      // text shows.
      if (running->completed == running->total)
        next.finishing = running->offline ? kVerifying : kFinishing;
    }
  } else if (const std::optional<std::string>& message = model_.transfers.fileExportMessage.get()) {
    next.card = Card::message;
    next.message = *message;
  }
  if (next == state_) return;
  // Stored before the call, so that the callback reads the new state.
  state_ = std::move(next);
  if (changed_) changed_();
}

}  // namespace varnex
