/*
 * Connects drags and drops at the window with the model's mounts and import queue. Going out,
 * items() packs each dragged entry with a function that finds its local path later, while
 * dragBegan() and dragEnded() bracket the drag. Coming in, drop() takes a snapshot of the
 * destination and starts receive(), which queues the files. The draggingFiles flag links the two
 * directions: while it is set, acceptsDrop() says no.
 */
#include "VarnexKessa/browser/BrowserDragAndDrop.h"

#include <algorithm>

namespace varnex {

using kessa::FileEntry;

namespace {

// A coroutine whose entry and client are copied into its frame; `model` and `result` are
// references and must outlive it.
MainTask resolveForDrag(KessaModel& model, FileEntry entry,
                        std::shared_ptr<kessa::KessaClient> client, std::filesystem::path& result) {
  std::exception_ptr failure;
  try {
    auto located = join(model.fileURLForDrag(std::move(entry), std::move(client), result));
    co_await located;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The user sees the text in the window, and the rethrow lets whoever awaits the task know that
    // `result` cannot be used.
    model.surfaces.error.set(DriveBrowser::description(failure));
    std::rethrow_exception(failure);
  }
}

// The local path of a file: URL naming this computer; none for any other URL.
std::optional<std::filesystem::path> localPath(const QUrl& url) {
  if (!url.isValid() || url.scheme() != "file") return std::nullopt;
  if (!url.host().isEmpty() && url.host() != "localhost") return std::nullopt;
  const QString path = url.toLocalFile();
  if (path.isEmpty() || !path.startsWith('/')) return std::nullopt;
  return std::filesystem::path(path.toStdString());
}

}  // namespace

BrowserDragAndDrop::BrowserDragAndDrop(DriveBrowser& browser, KessaModel& model,
                                       MainExecutor& executor, kessa::TaskGroup& workers)
    : browser_(browser), model_(model), executor_(executor), workers_(workers) {}

std::vector<BrowserDragItem> BrowserDragAndDrop::items(const std::vector<std::string>& ids) const {
  const std::shared_ptr<kessa::KessaClient> client = model_.session.client.get();
  std::vector<BrowserDragItem> made;
  // Walking the visible entries rather than `ids` gives display order, and an id given twice adds
  // no second item.
  for (const FileEntry& entry : browser_.state.visible()) {
    if (std::find(ids.begin(), ids.end(), entry.id()) == ids.end()) continue;
    // The lambda only calls a coroutine that takes its own copies. Were it a coroutine itself, its
    // task would read the captures through the lambda, which may be gone by then.
    made.push_back(
        {entry.id(), entry.name(), [&model = model_, entry, client](std::filesystem::path& result) {
           return resolveForDrag(model, entry, client, result);
         }});
  }
  return made;
}

void BrowserDragAndDrop::dragBegan() {
  browser_.state.draggingFiles.set(true);
  browser_.state.marquee.set(std::nullopt);
  browser_.state.marqueeBaseline.set(std::nullopt);
  // The receiver asks for the data on the GUI thread: the mount should be up by then.
  const std::string drive = model_.catalog.selectedDrive.get();
  // A drive that is up or on its way is left alone, so a drag does not ask for a second mount.
  if (!drive.empty() && !model_.catalog.isMounted(drive) &&
      model_.catalog.mountStatus(drive) != ModelCatalog::kMounting) {
    model_.mountDrive(drive, std::nullopt, false, false);
  }
}

void BrowserDragAndDrop::dragEnded() { browser_.state.draggingFiles.set(false); }

bool BrowserDragAndDrop::acceptsDrop() const {
  return browser_.canBrowseFiles() && !browser_.state.draggingFiles.get() &&
         model_.session.client.get() && !model_.catalog.selectedDrive.get().empty();
}

bool BrowserDragAndDrop::drop(std::vector<QUrl> urls) {
  if (!acceptsDrop()) return false;
  // A count rather than a flag, because a second drop may arrive before the first is handled.
  // receive() takes this one off again.
  browser_.state.receivingDrops.set(browser_.state.receivingDrops.get() + 1);
  // Finished tasks stay in the list until the next drop clears them, which is why
  // runningForTesting() counts those not done instead of the list's size.
  tasks_.remove_if([](const MainTask& task) { return task.done(); });
  // Drive, folder and connection are read now, so browsing elsewhere before the task runs does not
  // redirect the files.
  tasks_.push_back(receive(std::move(urls), model_.catalog.selectedDrive.get(),
                           browser_.state.directory.get(), model_.session.client.get()));
  tasks_.back().start(executor_, workers_);
  return true;
}

std::size_t BrowserDragAndDrop::runningForTesting() const {
  return static_cast<std::size_t>(std::count_if(tasks_.begin(), tasks_.end(),
                                                [](const MainTask& task) { return !task.done(); }));
}

MainTask BrowserDragAndDrop::receive(std::vector<QUrl> urls, std::string drive, std::string folder,
                                     std::shared_ptr<kessa::KessaClient> client) {
  std::vector<std::filesystem::path> files;
  for (const QUrl& url : urls) {
    // Other URLs are skipped one by one: two local files and a web link queue two files. The error
    // below appears only when none is left.
    if (std::optional<std::filesystem::path> file = localPath(url)) files.push_back(*file);
  }
  // The same connection object, not merely an equal one; else the drop is dropped quietly.
  if (browser_.canBrowseFiles() && model_.session.client.get() == client) {
    const std::shared_ptr<kessa::ImportClient> importer = model_.session.importClient();
    if (files.empty()) {
      model_.surfaces.error.set(kNothingReceived);
    } else if (importer) {
      model_.imports().enqueue(files, drive, folder, *importer);
    }
  }
  browser_.state.receivingDrops.set(browser_.state.receivingDrops.get() - 1);
  // With no co_await in the body, this statement is what makes the function a coroutine.
  co_return;
}

}  // namespace varnex
