/*
 * Lists the model's offline copies as rows and tells the view when to ask for them again. A change
 * of the copies, the update issue or the download slot calls onChange; the view then calls rows(),
 * which sorts and formats what the model holds at that moment.
 */
#include "VarnexKessa/panels/OfflineFilesPresenter.h"

#include <algorithm>

#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/app/CountText.h"
#include "platform/UnicodeText.h"

namespace varnex {

OfflineFilesPresenter::OfflineFilesPresenter(KessaModel& model, MainExecutor& executor,
                                             kessa::TaskGroup& workers)
    : model_(model), executor_(executor), workers_(workers) {
  // Generic, because the observed values differ in type and none is used here.
  const auto redraw = [this](const auto&) { changed(); };
  observers_.push_back(model_.transfers.offlineCopies.subscribe(redraw));
  observers_.push_back(model_.transfers.offlineUpdateIssue.subscribe(redraw));
  observers_.push_back(model_.transfers.slotInUse.subscribe(redraw));
}

void OfflineFilesPresenter::shown() {
  // A second call replaces the held task, which ends the wait for the earlier listing.
  refresh_.emplace(model_.refreshOfflineCopies());
  refresh_->start(executor_, workers_);
}

std::vector<OfflineFilesPresenter::Row> OfflineFilesPresenter::rows() const {
  std::vector<const kessa::OfflineCopy*> copies;
  // Sorting pointers avoids moving whole copies about.
  for (const auto& [id, copy] : model_.transfers.offlineCopies.get()) copies.push_back(&copy);
  std::stable_sort(copies.begin(), copies.end(), [](const auto* left, const auto* right) {
    return kessa::UnicodeText::canonicalOrder(left->entry.path, right->entry.path) < 0;
  });
  std::vector<Row> rows;
  rows.reserve(copies.size());
  for (const kessa::OfflineCopy* copy : copies) {
    std::string size = ByteCountText::of(copy->diskBytes());
    if (copy->entry.kind == "directory") {
      size += " \u00b7 " + CountText::of(copy->retainedFiles(), "file", "files");
    }
    // A missing previousBytes counts as 0, so the note needs at least one byte.
    rows.push_back(Row{.id = copy->id(),
                       .name = copy->entry.name(),
                       .path = copy->entry.path,
                       .size = std::move(size),
                       .savedAt = copy->savedAt.unixSeconds(),
                       .showsNote = copy->previousBytes.value_or(0) >= 1,
                       .entry = copy->entry});
  }
  return rows;
}

}  // namespace varnex
