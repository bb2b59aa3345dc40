// The launcher's tests: the model's fixture (the service double with the drives "Work" and
// "Photos", a real client, the ManualClock executor) with one model and one launcher over it,
// whose dismiss hides the panel as the shell does (stop, activeSurface back to workspace).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VarnexKessa/launcher/CloudSearch.h"
#include "VarnexKessa/launcher/LauncherPresenter.h"
#include "tests/VarnexKessa/model/ModelFixture.h"

namespace varnex::testing {

class LauncherFixture : public ModelFixture {
 protected:
  // Builds the model (mounting off unless `mounting`) and the launcher over `sources`.
  void build(LauncherSources sources, bool mounting = false) {
    model_ = makeModel();
    model_->catalog.mountAvailable.set(mounting);
    launcher_ =
        std::make_unique<LauncherPresenter>(*model_, executor_, *workers_, std::move(sources));
    launcher_->dismiss = [this] {
      launcher_->stop();
      ++dismissed_;
      model_->surfaces.activeSurface.set(AppSurface::workspace);
    };
    model_->surfaces.activeSurface.set(AppSurface::search);
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const SearchResult& row : launcher_->results.get()) out.push_back(row.title);
    return out;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const SearchResult& row : launcher_->results.get()) out.push_back(row.kind);
    return out;
  }
  // Moves past the debounce and runs until the cloud search ended (a change the model publishes
  // meanwhile searches again, after its own wait).
  void settle() {
    advanceUntil([&] { return !launcher_->searching.get(); });
  }
  // Moves the clock a debounce at a time until `done` holds (at most 100 times).
  void advanceUntil(const std::function<bool()>& done) {
    for (int step = 0; step < 100 && !done(); ++step) {
      executor_.advance(CloudSearch::kDebounce);
      executor_.runUntil(done, 0.5);
    }
    ASSERT_TRUE(done());
  }
  static kessa::FileEntry entryOf(const std::string& drive, const std::string& path,
                                  const std::string& inode, const std::string& kind = "file") {
    kessa::FileEntry entry;
    entry.drive = drive;
    entry.path = path;
    entry.inode = inode;
    entry.kind = kind;
    return entry;
  }
  // Local rows made by `rows` on a worker for each query, never with a notice.
  using LocalRows =
      std::function<std::vector<SearchResult>(const std::string& query, std::stop_token stop)>;
  static std::function<LauncherSources::LocalFind(const std::string&)> localRowsOf(LocalRows rows) {
    return [rows](const std::string& query) {
      return LauncherSources::LocalFind([rows, query](std::stop_token stop) {
        return LauncherSources::LocalAnswer{.rows = rows(query, stop), .notice = std::nullopt};
      });
    };
  }
  static SearchResult localRow(const std::string& title) {
    return SearchResult{.id = "local:/home/" + title,
                        .title = title,
                        .subtitle = "/home",
                        .kind = "Document",
                        .target = SearchResult::Local{"/home/" + title},
                        .pending = false};
  }

  std::unique_ptr<KessaModel> model_;
  std::unique_ptr<LauncherPresenter> launcher_;
  int dismissed_ = 0;
};

}  // namespace varnex::testing
