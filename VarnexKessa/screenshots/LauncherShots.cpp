/*
 * Builds the pictures of the search panel, the status popover and the mount setup view, as named
 * states whose widgets are made when asked for. A panel gets a launcher of its own, fed by made-up
 * local rows, and is driven through a query and selection moves before it is returned. The popover
 * and setup pictures write what they need into the shared model first, since an earlier picture
 * may have left other values there.
 */
#include "VarnexKessa/screenshots/LauncherShots.h"

#include <memory>
#include <string>

#include "VarnexKessa/launcher/LauncherPresenter.h"
#include "VarnexKessa/launcher/view/MountSetupView.h"
#include "VarnexKessa/launcher/view/SearchPanel.h"
#include "VarnexKessa/launcher/view/StatusPopover.h"
#include "VarnexKessa/screenshots/Pictures.h"

namespace varnex {
namespace {

// The panel over a launcher of its own, which it keeps until it is destroyed; `rows` rows found
// for "row", the selection moved down `moves` times (none: the collapsed panel).
std::unique_ptr<QWidget> panel(KessaModel& model, MainExecutor& executor, kessa::TaskGroup& workers,
                               int rows, int moves, bool composited = true) {
  // With no moves the query is never set, so the row count has no effect on the collapsed panel.
  auto launcher = std::make_shared<LauncherPresenter>(model, executor, workers, sampleRows(rows));
  auto made = std::make_unique<SearchPanel>(*launcher, model, PanelFactory::withAccountSheets(),
                                            composited);
  // The connection's lambda goes, with the launcher, after the panel's own destructor.
  QObject::connect(made.get(), &QObject::destroyed, [launcher] {});
  made->showPanel();
  if (moves > 0) {
    launcher->setQuery("row");
    // The rows must have arrived before the selection moves, or there would be nothing to move
    // through. The made-up source answers "row" with exactly this many.
    settleEvents([&] { return launcher->results.get().size() == static_cast<std::size_t>(rows); });
    for (int i = 0; i < moves; ++i) launcher->move(+1);
  }
  settleEvents([] { return true; });
  // Sized after the pending events have had their turn, so that the size can follow the rows on
  // show.
  made->adjustSize();
  return made;
}

}  // namespace

// The source works in two steps: the query gives a find, and running the find gives the answer.
// Both hold copies, so neither depends on this call still being active. Only the exact query "row"
// finds anything; other text gets an empty answer.
LauncherSources sampleRows(int count) {
  LauncherSources sources;
  sources.localFiles = [count](const std::string& query) {
    return LauncherSources::LocalFind([count, query](std::stop_token) {
      LauncherSources::LocalAnswer answer;
      if (query == "row")
        for (int i = 1; i <= count; ++i) {
          // For i = 1 the title is "row 1.txt" and the id "local:/home/row 1.txt", so the number
          // keeps the ids apart.
          const std::string title = "row " + std::to_string(i) + ".txt";
          answer.rows.push_back(
              SearchResult{.id = "local:/home/" + title,
                           .title = title,
                           .subtitle = "/home/ana/Documents/Projects/row " + std::to_string(i),
                           .kind = "Document",
                           .target = SearchResult::Local{"/home/" + title},
                           .pending = false});
        }
      return answer;
    });
  };
  return sources;
}

// Gives at most five drives, one for each name, and none for zero or less. The cap also keeps the
// last digit of the id single, so ids stay 32 characters long. Sizes grow by 1,250,000 a drive:
// the second has 2,500,000.
std::vector<kessa::Drive> sampleDrives(int count) {
  const char* names[] = {"Work", "Photos", "Archive", "Family", "Projects"};
  std::vector<kessa::Drive> made;
  for (int i = 0; i < count && i < 5; ++i)
    made.push_back(kessa::Drive{.id = std::string(31, '0') + std::to_string(i + 1),
                                .name = names[i],
                                .size = 1'250'000LL * (i + 1),
                                .files = 10});
  return made;
}

// The states refer to the caller's objects, which must outlive them.
std::vector<ScreenshotState> launcherShots(KessaModel& model, MainExecutor& executor,
                                           kessa::TaskGroup& workers,
                                           const kessa::ImportQueue& imports) {
  std::vector<ScreenshotState> states = {
      {"launcher-collapsed", [&] { return panel(model, executor, workers, 20, 0); }},
      {"launcher-rows-notice", [&] { return panel(model, executor, workers, 3, 1); }},
      {"launcher-scrolled", [&] { return panel(model, executor, workers, 20, 12); }},
      {"launcher-opaque", [&] { return panel(model, executor, workers, 3, 1, false); }}};
  // The count is captured by value because the loop variable is gone when the state runs.
  for (int count : {0, 1, 2, 5})
    states.push_back({"status-" + std::to_string(count), [&model, &imports, count] {
                        model.catalog.drives.set(sampleDrives(count));
                        // Clears what the saved-changes picture may have left, so the order of the
                        // pictures does not matter.
                        model.saved.savedChanges.set({});
                        return std::unique_ptr<QWidget>(std::make_unique<StatusPopover>(
                            model, imports, StatusPopover::Actions{}));
                      }});
  // Changes wait on this computer: the badge's longest calm text.
  states.push_back({"status-saved", [&model, &imports] {
                      model.catalog.drives.set(sampleDrives(1));
                      kessa::SavedDriveChanges drive;
                      // The id must be that of the drive just put in the catalog, so that the
                      // change belongs to it; the same call gives the same id again.
                      drive.id = sampleDrives(1).front().id;
                      // The inspection needs a value before its pending count can be set.
                      drive.inspection = kessa::JournalInspection{};
                      drive.inspection->pending = 1;
                      model.saved.savedChanges.set({drive});
                      return std::unique_ptr<QWidget>(std::make_unique<StatusPopover>(
                          model, imports, StatusPopover::Actions{}));
                    }});
  states.push_back({"mount-setup", [&model] {
                      model.saved.savedChanges.set({});
                      return std::unique_ptr<QWidget>(
                          std::make_unique<MountSetupView>(model, true, std::function<void()>{}));
                    }});
  return states;
}

}  // namespace varnex
