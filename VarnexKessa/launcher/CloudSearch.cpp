/*
 * Runs one search as coroutines on the main thread, with the blocking calls sent to workers. After
 * the wait, run() publishes the cached answers drive after drive, then starts one askService()
 * task per drive. These tasks meet in collect(), which counts the answers; the last one leads to
 * endDrives() and the single finish call. A search that is no longer current neither publishes nor
 * finishes.
 */
#include "VarnexKessa/launcher/CloudSearch.h"

#include "KessaCore/client/procedures/DriveProcedures.h"
#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/launcher/LauncherText.h"

namespace varnex {

CloudSearch::CloudSearch(Answers answers, Start start)
    : answers_(std::move(answers)), start_(std::move(start)) {}

CloudSearch::~CloudSearch() = default;

void CloudSearch::start(MainExecutor& executor, kessa::TaskGroup& workers) {
  executor_ = &executor;
  workers_ = &workers;
  // Both pointers are set before the task starts, because run() uses them to start the drive
  // tasks.
  task_.emplace(run());
  task_->start(executor, workers);
}

bool CloudSearch::stillCurrent() const { return !ended_ && answers_.current(); }

MainTask CloudSearch::run() {
  co_await sleepFor(kDebounce);
  if (co_await stopRequested() || !stillCurrent()) co_return;

  if (!start_.trash && start_.cachedSearch) {
    for (const kessa::Drive& drive : start_.drives) {
      std::optional<kessa::DriveSearchResults> answer;
      try {
        // The work holds copies only: it may outlive this search and the launcher. Named, not a
        // temporary of the co_await: g++ 12 destroys such temporaries twice.
        auto known = offMain(
            [find = start_.cachedSearch, client = start_.client, id = drive.id,
             q = start_.query](std::stop_token stop) { return find(*client, id, q, stop); });
        answer = co_await known;
      } catch (const std::exception&) {
        // The service phase covers the drive again.
      }
      if (co_await stopRequested() || !stillCurrent()) co_return;
      // Published as cached only; the service's answer for the same drive follows through
      // collect().
      if (answer) answers_.publish(answer->entries, drive, answer->pendingInodes, true);
    }
  }

  if (start_.drives.empty()) {
    endDrives();
    co_return;
  }
  // Room for one task per drive up front, so that push_back never moves a task that has already
  // started.
  drives_.reserve(start_.drives.size());
  for (const kessa::Drive& drive : start_.drives) {
    drives_.push_back(askService(drive));
    drives_.back().start(*executor_, *workers_);
  }
}

CloudSearch::Outcome CloudSearch::serviceAnswer(const LauncherSources::ServiceSearch& search,
                                                bool trash, kessa::KessaClient& client,
                                                const std::string& drive, const std::string& query,
                                                std::stop_token stop) {
  try {
    if (trash) return Outcome{client.call(kessa::DriveProcedures::trash(drive), stop)};
    return Outcome{search(client, drive, query, stop)};
  } catch (const kessa::KessaFailure& failure) {
    // A refused account is marked so that collect() also withdraws the drive's rows; other
    // failures leave the cached rows on show.
    return Outcome{std::string(failure.what()), failure.refusesAccount()};
  } catch (const std::exception& failure) {
    return Outcome{std::string(failure.what())};
  }
}

MainTask CloudSearch::askService(kessa::Drive drive) {
  // The work holds copies only: it may outlive this search and the launcher. Named, not a
  // temporary of the co_await: g++ 12 destroys such temporaries twice.
  auto asked = offMain([search = start_.searchFiles, trash = start_.trash, client = start_.client,
                        id = drive.id, q = start_.query](std::stop_token stop) {
    return serviceAnswer(search, trash, *client, id, q, stop);
  });
  Outcome outcome = co_await asked;
  if (co_await stopRequested()) co_return;
  collect(drive, std::move(outcome));
}

void CloudSearch::collect(const kessa::Drive& drive, Outcome outcome) {
  // The first answer to find the search out of date ends it for the other drives too.
  if (!stillCurrent()) {
    ended_ = true;
    for (MainTask& search : drives_) search.cancel();
    return;
  }
  // Failures count as answers as well. With three drives, two results and one failure make 3, and
  // the search ends.
  ++answered_;
  if (auto* results = std::get_if<kessa::DriveSearchResults>(&outcome.answer)) {
    if (results->cachedOnly) offline_ = true;
    answers_.publish(results->entries, drive, results->pendingInodes, results->cachedOnly);
  } else if (auto* deleted = std::get_if<std::vector<kessa::FileEntry>>(&outcome.answer)) {
    std::vector<kessa::FileEntry> kept;
    for (kessa::FileEntry& entry : *deleted)
      if (LauncherText::contains(entry.name(), start_.query)) kept.push_back(std::move(entry));
    answers_.publish(kept, drive, {}, false);
  } else {
    failures_.push_back(drive.name + ": " + std::get<std::string>(outcome.answer));
    // An empty answer takes the place of the drive's earlier rows, which removes them.
    if (outcome.withdraw) answers_.publish({}, drive, {}, false);
  }
  if (answered_ == start_.drives.size()) endDrives();
}

void CloudSearch::endDrives() {
  if (!stillCurrent()) return;
  ended_ = true;
  std::optional<std::string> text;
  // Failures win over the offline notice: if one drive failed and another answered from local
  // data, only the failure is told.
  if (!failures_.empty()) {
    std::string joined;
    for (const std::string& failure : failures_)
      joined += (joined.empty() ? "" : " \u00b7 ") + failure;
    text = std::move(joined);
  } else if (offline_) {
    text = kOfflineNotice;
  }
  answers_.finish(std::move(text));
}

}  // namespace varnex
