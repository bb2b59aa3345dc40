/*
 * Turns the launcher's mode and query into rows, a selection, a notice and a panel height, held in
 * observable values. Changes of query, mode or model lead to scheduleSearch(), which drops the old
 * search and starts a local task and a CloudSearch as the mode requires. Their answers arrive
 * separately, are kept in localResults_ and cloudResults_, and are merged by combineResults().
 * searchID_ ties an answer to the search that asked for it: stop() raises it, and answers with an
 * older number are ignored. activate() carries out the chosen row.
 */
#include "VarnexKessa/launcher/LauncherPresenter.h"

#include <algorithm>
#include <array>

#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/launcher/CloudSearch.h"
#include "VarnexKessa/launcher/LauncherText.h"
#include "platform/UnicodeText.h"

namespace varnex {

namespace {

// The array's order is the order of the rows. The new drive command is left out here because
// driveRows() puts it at the head of the drive list.
constexpr std::array kSearchCommands = {LauncherCommand::drives, LauncherCommand::connection,
                                        LauncherCommand::trash};

std::string trimmed(const std::string& text) {
  return kessa::UnicodeText::trimmingBlanksAndNewlines(text);
}

}  // namespace

LauncherPresenter::LauncherPresenter(KessaModel& kessa, MainExecutor& executor,
                                     kessa::TaskGroup& workers, LauncherSources sources)
    : kessa_(kessa), executor_(executor), workers_(workers), sources_(std::move(sources)) {
  // A change of what the rows show searches again, once the change has settled, if the
  // launcher is still in use then.
  auto rescan = [this](const auto&) {
    later([](LauncherPresenter& launcher) {
      if (launcher.active_) launcher.scheduleSearch();
    });
  };
  observations_.push_back(kessa_.catalog.drives.subscribe(rescan));
  observations_.push_back(kessa_.catalog.contentRevision.subscribe(rescan));
  observations_.push_back(kessa_.catalog.localContentRevision.subscribe(rescan));
  observations_.push_back(kessa_.session.needsSignIn.subscribe(rescan));
  // A new connection: the old cloud rows go at once, and the search runs again over the new one.
  observations_.push_back(kessa_.session.client.subscribe([this](const auto&) {
    // Read before stop() clears it. The generation is taken after stop() has raised searchID_, so
    // if another search starts before the posted job runs, the numbers differ and the job does
    // nothing.
    const bool wasActive = active_;
    stop();
    cloudResults_.clear();
    combineResults();
    const std::uint64_t generation = searchID_;
    later([wasActive, generation](LauncherPresenter& launcher) {
      if (wasActive && launcher.searchID_ == generation) launcher.scheduleSearch();
    });
  }));
}

LauncherPresenter::~LauncherPresenter() = default;

// Posts a job that holds only a weak handle to the presenter, so a job that comes up after the
// presenter is destroyed is dropped instead of using a dangling pointer.
void LauncherPresenter::later(std::function<void(LauncherPresenter&)> job) {
  std::weak_ptr<LauncherPresenter*> weak = self_;
  executor_.post([weak, job = std::move(job)] {
    if (auto self = weak.lock()) job(**self);
  });
}

void LauncherPresenter::setQuery(std::string text) {
  query.set(std::move(text));
  scheduleSearch();
}

bool LauncherPresenter::expanded() const {
  return mode.get() != LauncherMode::search || !query.get().empty();
}

// Returns a copy of the selected row, or nothing when the index lies outside the rows, as index 0
// does with an empty list.
std::optional<SearchResult> LauncherPresenter::current() const {
  const int index = selection.get();
  const auto& rows = results.get();
  if (index < 0 || index >= static_cast<int>(rows.size())) return std::nullopt;
  return rows[static_cast<std::size_t>(index)];
}

// Tests the row's target in the same order as activate(), so the label matches what activation
// will do. Change the two together.
std::string LauncherPresenter::actionLabel() const {
  const std::optional<SearchResult> row = current();
  if (!row) return "";
  if (row->local()) return "Open";
  if (row->cloud()) return mode.get() == LauncherMode::trash ? "Version history" : "Open file";
  if (const kessa::Drive* drive = row->drive())
    return std::string(kessa_.catalog.mounted.get().contains(drive->id)
                           ? LinuxTexts::of("Open in Finder")
                           : "Mount drive");
  return "Open command";
}

// In a collapsed launcher the first step only opens the command list, whatever its direction.
// After that the selection stops at both ends: with 3 rows, one step down from index 2 stays at 2.
void LauncherPresenter::move(int step) {
  if (!expanded()) {
    mode.set(LauncherMode::commands);
    scheduleSearch();
    return;
  }
  const int count = static_cast<int>(results.get().size());
  if (count == 0) return;
  selection.set(std::clamp(selection.get() + step, 0, count - 1));
}

// Raises searchID_ before dropping the tasks, so an answer already on its way fails its generation
// check. The rows stay on show; scheduleSearch() is what clears them.
void LauncherPresenter::stop() {
  active_ = false;
  ++searchID_;
  cloud_.reset();
  local_.reset();
}

void LauncherPresenter::reset() {
  // The mode is set before setQuery(), which searches at once in whatever mode it finds.
  mode.set(LauncherMode::search);
  setQuery("");
  renewFocus();
}

void LauncherPresenter::showDrives() {
  mode.set(LauncherMode::drives);
  setQuery("");
  renewFocus();
  // The drives already known are listed by setQuery() above; the refresh then brings the list up
  // to date. A refresh still held from an earlier call is replaced.
  refresh_.emplace(refreshTask());
  refresh_->start(executor_, workers_);
}

MainTask LauncherPresenter::refreshTask() {
  try {
    auto refreshed = join(kessa_.refresh());
    co_await refreshed;
  } catch (const std::exception& failure) {
    // The rows listed before the refresh stay; the panel only grows to make room for the notice.
    notice.set(failure.what());
    resize();
    co_return;
  }
  // A hidden panel stays inactive: the next show lists the drives afresh.
  if (active_) scheduleSearch();
}

std::vector<SearchResult> LauncherPresenter::commandPart(const std::string& q) const {
  std::vector<SearchResult> rows;
  for (LauncherCommand command : kSearchCommands) {
    SearchResult row = SearchResult::commandRow(command);
    if (LauncherText::contains(row.title, q)) rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<SearchResult> LauncherPresenter::driveRows() const {
  std::vector<SearchResult> rows{SearchResult::commandRow(LauncherCommand::newDrive)};
  const auto& states = kessa_.catalog.mountStates.get();
  for (const kessa::Drive& drive : kessa_.catalog.drives.get()) {
    const auto state = states.find(drive.id);
    // A drive with a recorded mount state shows that state. Without one, the text depends on
    // whether mounting is available on this computer at all.
    std::string kind = state != states.end()                 ? state->second
                       : kessa_.catalog.mountAvailable.get() ? ModelCatalog::kNotMounted
                                                             : ModelCatalog::kSetupRequired;
    rows.push_back(SearchResult{.id = drive.id,
                                .title = drive.name,
                                .subtitle = ByteCountText::of(drive.size),
                                .kind = std::move(kind),
                                .target = drive,
                                .pending = false});
  }
  return rows;
}

// Starts over for the current mode and query: old rows, notice and selection go first, so nothing
// from the previous search is mixed in. The drives and commands modes, and an empty search, are
// answered here and return early. Search mode with text shows its command rows at once and lets
// file rows follow; trash mode goes to the service even with an empty query.
void LauncherPresenter::scheduleSearch() {
  stop();
  selection.set(0);
  notice.set(std::nullopt);
  localResults_.clear();
  cloudResults_.clear();
  results.set({});
  searching.set(false);
  active_ = true;
  const std::string q = trimmed(query.get());
  const LauncherMode current = mode.get();

  if (current == LauncherMode::drives) {
    std::vector<SearchResult> rows;
    for (SearchResult& row : driveRows())
      if (q.empty() || LauncherText::contains(row.title, q)) rows.push_back(std::move(row));
    results.set(std::move(rows));
    resize();
    return;
  }
  if (current == LauncherMode::commands || (current == LauncherMode::search && !q.empty())) {
    results.set(commandPart(q));
    if (current == LauncherMode::commands) {
      resize();
      return;
    }
  }
  if (current == LauncherMode::search && q.empty()) {
    resize();
    return;
  }
  // Started before the connection is checked, so this computer's files are found while signed out
  // or offline too.
  if (current == LauncherMode::search) startLocal(q);

  if (!kessa_.session.client.get()) {
    notice.set(kConnectNotice);
  } else if (kessa_.session.needsSignIn.get()) {
    notice.set(kSignInNotice);
  } else {
    searching.set(true);
    const std::shared_ptr<kessa::KessaClient> client = kessa_.session.client.get();
    cloud_ = std::make_unique<CloudSearch>(
        CloudSearch::Answers{
            .current =
                [this, id = searchID_, started = client.get()] {
                  // The client's address is only compared, never followed. The search's own Start
                  // holds the client, so the address cannot be reused by a new client while the
                  // search exists.
                  return searchID_ == id && kessa_.session.client.get().get() == started;
                },
            .publish = [this](const std::vector<kessa::FileEntry>& entries,
                              const kessa::Drive& drive, const std::set<std::string>& pending,
                              bool cachedOnly) { publish(entries, drive, pending, cachedOnly); },
            .finish = [this](std::optional<std::string> text) { finishCloud(std::move(text)); }},
        CloudSearch::Start{.trash = current == LauncherMode::trash,
                           .drives = kessa_.catalog.drives.get(),
                           .query = q,
                           .client = client,
                           .cachedSearch = sources_.cachedSearch,
                           .searchFiles = sources_.searchFiles});
    cloud_->start(executor_, workers_);
  }
  // Comes after the notice is set, because a notice adds to the height.
  resize();
}

void LauncherPresenter::startLocal(const std::string& q) {
  if (!sources_.localFiles) return;
  // Takes the place of a local task still held. The current searchID_ goes along, so the answer
  // counts only while no newer search has begun.
  local_.emplace(localTask(sources_.localFiles(q), searchID_));
  local_->start(executor_, workers_);
}

// Repeats only the local half of the search. searchID_ is not raised, so a running cloud search
// goes on and its rows stay.
void LauncherPresenter::localFilesChanged() {
  // Not watched again until an answer has read the changes: the descriptor stays readable until
  // then.
  localChanges.set(-1);
  const std::string q = trimmed(query.get());
  if (active_ && mode.get() == LauncherMode::search && !q.empty()) startLocal(q);
}

MainTask LauncherPresenter::localTask(LauncherSources::LocalFind find, std::uint64_t generation) {
  LauncherSources::LocalAnswer answer;
  try {
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    auto found = offMain([find = std::move(find)](std::stop_token stop) { return find(stop); });
    answer = co_await found;
  } catch (const std::exception&) {
    co_return;  // this computer's files are a bonus: the cloud rows still come
  }
  // A newer search began during the wait, so this answer must not replace its rows.
  if (searchID_ != generation) co_return;
  const std::string q = trimmed(query.get());
  localResults_.clear();
  for (SearchResult& row : answer.rows) localResults_.push_back(fileRow(std::move(row), q));
  // Hands over the descriptor to watch next, in place of the -1 that localFilesChanged() sets.
  localChanges.set(answer.changeDescriptor);
  // A notice of the cloud search or the connection, set before this answer came, stands.
  if (answer.notice && !notice.get()) notice.set(std::move(answer.notice));
  combineResults();
}

// Rebuilds the list from the commands and both kinds of file rows whenever one part changes. The
// selected row is remembered before the list is replaced and looked up again by id, so the
// selection follows its row: if two new rows sort above the one at index 1, it moves to 3.
void LauncherPresenter::combineResults() {
  const std::optional<SearchResult> remembered = current();
  const std::string q = trimmed(query.get());
  std::vector<SearchResult> rows =
      mode.get() == LauncherMode::search ? commandPart(q) : std::vector<SearchResult>{};

  // Only the rows kept are copied.
  for (const FileRow* row : firstFileRows({&cloudResults_, &localResults_}))
    rows.push_back(row->row);

  // Stays at the first row when nothing was selected or the remembered row is gone.
  int index = 0;
  if (remembered) {
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const SearchResult& row) {
      return row.id == remembered->id;
    });
    if (found != rows.end()) index = static_cast<int>(found - rows.begin());
  }
  results.set(std::move(rows));
  selection.set(index);
  resize();
}

// Applies the order and the limit of the launcher's file rows to a plain list, through the same
// fileRow() and firstFileRows() as combineResults().
std::vector<SearchResult> LauncherPresenter::orderFileRows(std::vector<SearchResult> rows,
                                                           const std::string& q) {
  std::vector<FileRow> keyed;
  keyed.reserve(rows.size());
  for (SearchResult& row : rows) keyed.push_back(fileRow(std::move(row), q));
  std::vector<SearchResult> ordered;
  for (const FileRow* row : firstFileRows({&keyed})) ordered.push_back(row->row);
  return ordered;
}

LauncherPresenter::FileRow LauncherPresenter::fileRow(SearchResult row, const std::string& q) {
  // Prefix and sort key are worked out once per row, not at each comparison of the sort, and must
  // be read from the title before the row is moved.
  const bool prefix = LauncherText::startsWithLowered(row.title, q);
  std::string key = LauncherText::sortKey(row.title);
  return FileRow{.row = std::move(row), .prefix = prefix, .key = std::move(key)};
}

// Sorts pointers, not rows; they are valid only while the given vectors stay unchanged. Names that
// begin with the query come first, then the key decides: for "re", "report" stands before "area".
// The sort is stable, so rows that tie keep the order of the parts, cloud before local in
// combineResults().
std::vector<const LauncherPresenter::FileRow*> LauncherPresenter::firstFileRows(
    std::initializer_list<const std::vector<FileRow>*> parts) {
  std::vector<const FileRow*> ordered;
  for (const std::vector<FileRow>* part : parts)
    for (const FileRow& row : *part) ordered.push_back(&row);
  std::stable_sort(ordered.begin(), ordered.end(), [](const FileRow* a, const FileRow* b) {
    if (a->prefix != b->prefix) return a->prefix;
    return a->key < b->key;
  });
  // Cut only after sorting, so the best rows are kept and not merely the first to arrive.
  if (ordered.size() > kMostFileRows) ordered.resize(kMostFileRows);
  return ordered;
}

void LauncherPresenter::resize() {
  if (!expanded()) {
    height.set(kCollapsedHeight);
    return;
  }
  // An empty list still takes the height of one row, and a long one stops growing at kVisibleRows.
  const int rows = std::clamp(static_cast<int>(results.get().size()), 1, kVisibleRows);
  height.set(kExpandedBase + kRowHeight * rows + (notice.get() ? kNoticeHeight : 0));
}

void LauncherPresenter::publish(const std::vector<kessa::FileEntry>& entries,
                                const kessa::Drive& drive, const std::set<std::string>& pending,
                                bool cached) {
  const std::string q = trimmed(query.get());
  // Removes only this drive's rows, so a service answer replaces the cached one and leaves the
  // other drives alone. With no entries this simply withdraws the drive.
  std::erase_if(cloudResults_, [&](const FileRow& row) {
    const kessa::FileEntry* entry = row.row.cloud();
    return entry && entry->drive == drive.id;
  });
  for (const kessa::FileEntry& entry : entries) {
    const std::string name = entry.name();
    // Names with this prefix are left out of the rows.
    if (name.starts_with(".varnex-upload-")) continue;
    std::string path = entry.path;
    const auto slash = path.find_last_of('/');
    // "/docs/a.txt" gives "/docs"; "/a.txt" gives an empty parent, which is shown as "/", as is a
    // path without a slash.
    std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    if (parent.empty()) parent = "/";
    const bool unsent = pending.contains(entry.inode);
    // Drive and inode together form the id, so equal inodes on two drives stay apart, and a cached
    // row and its service answer share an id, which lets the selection survive the exchange. For
    // the label, unsent changes win over "Cached", and "Cached" over "Folder".
    cloudResults_.push_back(fileRow(SearchResult{.id = "cloud:" + entry.drive + ":" + entry.inode,
                                                 .title = name,
                                                 .subtitle = drive.name + " \u00b7 " + parent,
                                                 .kind = unsent                ? "Saved locally"
                                                         : cached              ? "Cached"
                                                         : entry.isDirectory() ? "Folder"
                                                                               : "Cloud",
                                                 .target = entry,
                                                 .pending = unsent},
                                    q));
  }
  combineResults();
}

void LauncherPresenter::finishCloud(std::optional<std::string> text) {
  // Without a text of its own, the search leaves a notice set by the local answer in place.
  if (text) notice.set(std::move(text));
  searching.set(false);
  combineResults();
}

void LauncherPresenter::activate(std::optional<SearchResult> row) {
  // The row is held by value, so the pointers taken from it below stay valid even when an action
  // replaces the result list.
  if (!row) row = current();
  if (!row) return;
  if (const SearchResult::Local* local = row->local()) {
    if (sources_.openLocal) sources_.openLocal(local->path);
    if (dismiss) dismiss();
  } else if (const kessa::FileEntry* entry = row->cloud()) {
    if (mode.get() == LauncherMode::trash) {
      // A deleted file opens its version history and the launcher stays open.
      history.set(*entry);
      return;
    }
    // The model checks that the path stays inside the mount before it opens anything.
    const std::string drive = entry->drive;
    kessa_.mountDrive(drive, entry->path, true, false);
    // Closes only if the drive counts as mounted once the call returns; otherwise the launcher
    // stays open.
    if (kessa_.catalog.isMounted(drive) && dismiss) dismiss();
  } else if (const kessa::Drive* drive = row->drive()) {
    const std::string id = drive->id;
    kessa_.catalog.selectedDrive.set(id);
    kessa_.mountDrive(id, std::nullopt, true, false);
    if (kessa_.catalog.isMounted(id) && dismiss) dismiss();
  } else {
    // The three tests above have ruled out the other targets, so the command is read without a
    // check.
    switch (*row->command()) {
      case LauncherCommand::drives:
        showDrives();
        break;
      case LauncherCommand::connection:
        kessa_.surfaces.showConnection.set(true);
        break;
      case LauncherCommand::newDrive:
        edit.set(EditIntent::drive);
        break;
      case LauncherCommand::trash:
        // Set first, as in reset(), so that the search started by setQuery() already asks for
        // deleted files.
        mode.set(LauncherMode::trash);
        setQuery("");
        break;
    }
  }
}

}  // namespace varnex
