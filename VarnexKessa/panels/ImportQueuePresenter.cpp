/*
 * Turns the import queue's jobs into the panel's header state and the rows of its list. apply()
 * does all of it: it runs at construction, after each import change and after toggle(), reads the
 * queue once and rebuilds both from scratch. Button presses go straight to the queue and alter
 * nothing here, so their effect shows at the next apply().
 */
#include "VarnexKessa/panels/ImportQueuePresenter.h"

#include <algorithm>
#include <utility>

namespace varnex {

using kessa::ImportJob;
using Button = ImportQueueTexts::Button;

// The functions capture the queue by reference, so it must outlive the returned object. Resume and
// retry are one call to the queue; they differ only as buttons.
ImportQueuePresenter::Queue ImportQueuePresenter::Queue::of(kessa::ImportQueue& queue) {
  return {
      .jobs = [&queue] { return queue.jobs(); },
      .activity = [&queue] { return queue.uploadActivity(); },
      .connectionAvailable = [&queue] { return queue.connectionAvailable(); },
      .press =
          [&queue](const kessa::Uuid& job, Button button) {
            switch (button) {
              case Button::pause:
                queue.pause(job);
                break;
              case Button::resume:
              case Button::retry:
                queue.resume(job);
                break;
              case Button::cancel:
                queue.cancel(job);
                break;
            }
          },
      .clearFinished = [&queue] { queue.clearFinished(); },
      .cancelAll = [&queue] { queue.cancelAll(); },
  };
}

ImportQueuePresenter::ImportQueuePresenter(KessaModel& model, std::function<void()> changed,
                                           ImportQueueTexts::Where where,
                                           std::optional<Queue> queue)
    : model_(model),
      changed_(std::move(changed)),
      where_(std::move(where)),
      queue_(queue ? std::move(*queue) : Queue::of(model.imports())) {
  // The first apply() picks up jobs queued earlier. It may call changed_ before the constructor
  // has returned.
  subscription_ = model_.transfers.importChanges.subscribe([this](std::int64_t) { apply(); });
  apply();
}

void ImportQueuePresenter::toggle() {
  expanded_ = !expanded_;
  apply();
}

void ImportQueuePresenter::clearFinished() { queue_.clearFinished(); }

void ImportQueuePresenter::cancelAll() { queue_.cancelAll(); }

void ImportQueuePresenter::press(const kessa::Uuid& job, Button button) {
  queue_.press(job, button);
}

void ImportQueuePresenter::apply() {
  const std::vector<ImportJob> jobs = queue_.jobs();
  const std::optional<kessa::ImportUploadActivity> activity = queue_.activity();
  const bool connection = queue_.connectionAvailable();
  const bool anyUnfinished =
      std::any_of(jobs.begin(), jobs.end(), [](const ImportJob& job) { return !job.finished(); });

  // Coming on screen opens the panel for unfinished work; a growing list opens it again.
  if (!jobs.empty() && shownJobs_ == 0) {
    if (anyUnfinished) expanded_ = true;
  } else if (jobs.size() > shownJobs_) {
    expanded_ = true;
  }
  shownJobs_ = jobs.size();

  State next;
  next.visible = !jobs.empty();
  next.expanded = expanded_;
  next.title = ImportQueueTexts::title(jobs, connection);
  next.detail = ImportQueueTexts::detail(jobs, activity);
  next.headerName = next.title + ", " + next.detail + ", " + (expanded_ ? "collapse" : "expand");
  next.clearFinished = expanded_ && std::any_of(jobs.begin(), jobs.end(), [](const ImportJob& job) {
                         return job.finished();
                       });
  next.cancelAll = expanded_ && anyUnfinished;

  std::vector<ImportJobList::Row> rows;
  // Walks backwards, so the queue's last job becomes the first row.
  for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) {
    ImportJobList::Row row;
    row.id = job->id;
    row.name = job->name;
    row.status = ImportQueueTexts::status(*job, activity, connection, where_);
    row.icon = job->state == ImportJob::State::failed     ? ImportJobList::Icon::failed
               : job->state == ImportJob::State::complete ? ImportJobList::Icon::complete
                                                          : ImportJobList::Icon::document;
    if (!job->finished()) row.fraction = ImportQueueTexts::fraction(*job, activity);
    row.error = job->error;
    row.errorDanger = job->state == ImportJob::State::failed;
    row.buttons = ImportQueueTexts::buttons(*job);
    rows.push_back(std::move(row));
  }
  // Compared before setRows(), which takes the new rows over; afterwards the difference could no
  // longer be seen.
  const bool rowsChanged = rows != list_->rows();
  list_->setRows(std::move(rows));
  // The list is already up to date at this point, so changed_ finds rows and header from the same
  // pass. It stays silent when neither differs.
  if (next == state_ && !rowsChanged) return;
  state_ = std::move(next);
  if (changed_) changed_();
}

}  // namespace varnex
