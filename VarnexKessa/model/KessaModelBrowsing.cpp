// The model's browsing: folder listings from the journal, an offline copy or the service, search
// laid over the journal, and file previews through the browser's pipeline.
#include <array>
#include <charconv>

#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/model/MountedPath.h"
#include "platform/Cancelled.h"

namespace varnex {

using kessa::FileEntry;
using kessa::KessaFailure;

namespace {

// The text after the name's last ".", empty when it has none.
std::string extensionOf(const FileEntry& entry) {
  const std::string name = entry.name();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The shortest decimal that reads back as `value`, never in exponent form; a whole value keeps
// ".0" so that keys made before and after a change of format agree.
std::string shortestDecimal(double value) {
  std::array<char, 400> text{};
  const auto [end, error] =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  std::string result(text.data(), error == std::errc() ? end : text.data());
  if (result.find('.') == std::string::npos) result += ".0";
  return result;
}

}  // namespace

MainTask KessaModel::cachedFiles(std::string drive, std::string path, bool recursive,
                                 std::optional<std::vector<FileEntry>>& result) {
  std::shared_ptr<kessa::KessaClient> current = session.client.get();
  if (!current) throw KessaFailure(401, kNotConnected);
  std::shared_ptr<kessa::SavedChangesStore> store = savedChangesStore();
  auto read = offMain([store, current, drive, path, recursive](std::stop_token) {
    return store->files(*current, drive, path, recursive);
  });
  result = co_await read;
}

MainTask KessaModel::browserFiles(std::string drive, std::string path, bool recursive, bool refresh,
                                  std::vector<FileEntry>& result) {
  std::shared_ptr<kessa::KessaClient> current = session.client.get();
  if (!current) throw KessaFailure(401, kNotConnected);
  auto listing = join(listingTask(std::move(drive), std::move(path), recursive, refresh,
                                  std::move(current), result));
  co_await listing;
}

MainTask KessaModel::listingTask(std::string drive, std::string path, bool recursive, bool refresh,
                                 std::shared_ptr<kessa::KessaClient> current,
                                 std::vector<FileEntry>& result) {
  std::optional<std::vector<FileEntry>> saved;
  bool unbuilt = false;
  try {
    auto read = join(cachedFiles(drive, path, recursive, saved));
    co_await read;
  } catch (const KessaFailure& failure) {
    // A namespace not built yet is answered by a mounted refresh when one can run.
    if (failure.status() != 503 || !refresh || !catalog.mountPath(drive)) throw;
    unbuilt = true;
  }
  if (saved || unbuilt) {
    const std::optional<std::string> mount = refresh ? catalog.mountPath(drive) : std::nullopt;
    if (!mount) {
      result = std::move(*saved);
      co_return;
    }
    const std::optional<std::filesystem::path> location = MountedPath::resolve(*mount, path);
    if (!location) throw KessaFailure(404, "This folder is no longer available.");
    auto reread = offMain([reader = mountedDirectoryReader_, folder = *location](
                              std::stop_token stop) { reader->refresh(folder, stop); });
    co_await reread;
    std::optional<std::vector<FileEntry>> again;
    auto read = join(cachedFiles(drive, path, recursive, again));
    co_await read;
    if (!again) throw KessaFailure(422, kSavedDirectoryGone);
    result = std::move(*again);
    co_return;
  }
  // No journal for this drive: an offline copy's listing while offline, else the service.
  if (session.offline.get() && !recursive) {
    auto kept = offMain(
        [current, drive, path](std::stop_token) { return current->offlineListing(drive, path); });
    std::optional<std::vector<FileEntry>> listed = co_await kept;
    if (listed) {
      result = std::move(*listed);
      co_return;
    }
  }
  auto fetch = offMain([current, drive, path, recursive](std::stop_token stop) {
    // The whole subtree is the service's search for "/"; it has no offline form.
    return current->files(drive, path, recursive ? "/" : "", !recursive, stop);
  });
  result = co_await fetch;
}

MainTask KessaModel::cachedSearch(std::string drive, std::string query,
                                  std::shared_ptr<kessa::KessaClient> started,
                                  std::optional<kessa::DriveSearchResults>& result) {
  if (!started || session.client.get() != started) throw kessa::Cancelled();
  std::shared_ptr<kessa::SavedChangesStore> store = savedChangesStore();
  auto search = offMain([store, started, drive, query](std::stop_token) {
    return store->cachedSearch(*started, drive, query);
  });
  std::optional<kessa::DriveSearchResults> found = co_await search;
  if (session.client.get() != started) throw kessa::Cancelled();
  result = std::move(found);
}

MainTask KessaModel::searchFiles(std::string drive, std::string query,
                                 std::shared_ptr<kessa::KessaClient> started,
                                 kessa::DriveSearchResults& result) {
  if (!started || session.client.get() != started) throw kessa::Cancelled();
  std::shared_ptr<kessa::SavedChangesStore> store = savedChangesStore();
  auto search = offMain([store, started, drive, query](std::stop_token stop) {
    return store->search(*started, drive, query, stop);
  });
  kessa::DriveSearchResults found = co_await search;
  if (session.client.get() != started) throw kessa::Cancelled();
  result = std::move(found);
}

std::string KessaModel::thumbnailKey(const FileEntry& entry) const {
  return session.client.get()->journalIdentity(entry.drive) + ":" + entry.inode + ":" +
         entry.head.value_or("") + ":" + std::to_string(entry.size) + ":" +
         shortestDecimal(entry.modified);
}

std::optional<std::stop_source> KessaModel::thumbnail(const FileEntry& entry,
                                                      PreviewPipeline::Done done) {
  std::shared_ptr<kessa::KessaClient> current = session.client.get();
  PreviewPipeline* pipeline = services_.previews;
  const std::string extension = extensionOf(entry);
  if (!current || !pipeline || entry.isDirectory() || !pipeline->supports(extension)) {
    return std::nullopt;
  }
  std::shared_ptr<kessa::SavedChangesStore> store = savedChangesStore();
  PreviewRequest request;
  request.key = thumbnailKey(entry);
  request.fileExtension = extension;
  request.disk = &previewCache();
  request.load = [store, current, entry](std::stop_token) -> std::optional<kessa::Bytes> {
    try {
      return store->cachedBytes(*current, entry);
    } catch (const std::exception&) {
      return std::nullopt;  // a failure counts as nothing on this computer
    }
  };
  request.range = [store, current,
                   entry](std::stop_token) -> std::optional<PreviewRequest::Ranged> {
    // Content only in the write journal has no uploaded version to read.
    if (!entry.head || entry.head->starts_with("local:")) return std::nullopt;
    FileEntry uploaded;
    try {
      uploaded = store->uploadedEntry(*current, entry);
    } catch (const KessaFailure& failure) {
      // A journal whose tree is not built yet (a drive's first mount is under way) holds
      // nothing of this file: the entry as listed names its uploaded version. A cell shows a
      // preview refused here as its symbol until it is shown again, so this is no reason to
      // refuse one.
      if (failure.status() != KessaFailure::kUnavailable) return std::nullopt;
      uploaded = entry;
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (!uploaded.head || uploaded.head != entry.head || uploaded.size != entry.size) {
      return std::nullopt;
    }
    return PreviewRequest::Ranged{
        uploaded.size,
        [current, uploaded](std::int64_t offset, std::int64_t length, std::stop_token stop) {
          return current->read(uploaded, offset, length, stop);
        }};
  };
  return pipeline->request(std::move(request), std::move(done));
}

}  // namespace varnex
