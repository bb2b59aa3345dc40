// The logic of the import panel, without Qt Widgets: the header's title and detail, whether the
// panel shows and is expanded, the action bar's two buttons and the rows of every job, newest
// first, as a list model. It reads the model's import queue (its jobs, its upload activity and its
// connection) on the main thread only, each time the model passes on a change of the queue
// (importChanges), so nothing of it ever runs on the queue's threads. Every command is one call of
// the queue.
//
// Opening: collapsed when made; expanded when it comes on screen with unfinished jobs, and
// whenever the number of jobs grows while it shows; the header toggles it. Main thread only; the
// model must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/panels/ImportJobList.h"
#include "VarnexKessa/panels/ImportQueueTexts.h"

namespace varnex {

class ImportQueuePresenter {
 public:
  static constexpr int kCollapsedWidth = 235;
  static constexpr int kExpandedWidth = 410;
  static constexpr int kListHeight = 230;  // the most the list grows before it scrolls
  static constexpr const char* kClearFinished = "Clear finished";
  static constexpr const char* kCancelAll = "Cancel all";

  struct State {
    bool visible = false;
    bool expanded = false;
    std::string title;
    std::string detail;
    // The header's accessible name: title, detail and what a click does.
    std::string headerName;
    bool clearFinished = false;  // while expanded
    bool cancelAll = false;      // while expanded
    bool operator==(const State&) const = default;
  };

  // What the panel reads of an import queue and asks of it, each on the main thread; of() is a
  // real queue's (the model's by default; kessa-screenshots poses a queue of its own).
  struct Queue {
    std::function<std::vector<kessa::ImportJob>()> jobs;
    std::function<std::optional<kessa::ImportUploadActivity>()> activity;
    std::function<bool()> connectionAvailable;
    std::function<void(const kessa::Uuid&, ImportQueueTexts::Button)> press;
    std::function<void()> clearFinished;
    std::function<void()> cancelAll;
    // `queue` must outlive the result.
    static Queue of(kessa::ImportQueue& queue);
  };

  // `changed` is called after every change of state() or of the rows. The panel reads `queue`
  // (none: the model's) at each change of the model's importChanges.
  ImportQueuePresenter(KessaModel& model, std::function<void()> changed,
                       ImportQueueTexts::Where where = {},
                       std::optional<Queue> queue = std::nullopt);
  ImportQueuePresenter(const ImportQueuePresenter&) = delete;
  ImportQueuePresenter& operator=(const ImportQueuePresenter&) = delete;

  const State& state() const { return state_; }
  ImportJobList& jobs() const { return *list_; }

  void toggle();
  void clearFinished();
  void cancelAll();
  // A row's button: pause, resume (Resume and Retry alike) or cancel the job.
  void press(const kessa::Uuid& job, ImportQueueTexts::Button button);

 private:
  void apply();

  KessaModel& model_;
  const std::function<void()> changed_;
  const ImportQueueTexts::Where where_;
  const Queue queue_;
  const std::unique_ptr<ImportJobList> list_ = std::make_unique<ImportJobList>();
  bool expanded_ = false;
  std::size_t shownJobs_ = 0;  // the job count at the last change; 0 while hidden
  State state_;
  Subscription subscription_;
};

}  // namespace varnex
