#include "VarnexKessa/search/FolderWalkIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/mount/MountSystem.h"
#include "VarnexKessa/search/NameFold.h"

namespace varnex {

namespace {

constexpr std::uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR | IN_DONT_FOLLOW;

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

struct FolderIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderIdentity&) const = default;
};

struct FolderIdentityHash {
  std::size_t operator()(const FolderIdentity& id) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.device) * 1'000'003 ^
                                      static_cast<std::uint64_t>(id.inode));
  }
};

// Closes a folder stream at scope end.
struct FolderStream {
  DIR* stream;
  ~FolderStream() {
    if (stream != nullptr) ::closedir(stream);
  }
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::vector<std::filesystem::path> FolderWalkIndex::applicationFolders(
    const std::filesystem::path& home) {
  std::vector<std::filesystem::path> folders;
  const std::string dataHome = environment("XDG_DATA_HOME");
  folders.push_back((dataHome.empty() || dataHome[0] != '/' ? home / ".local/share"
                                                            : std::filesystem::path(dataHome)) /
                    "applications");
  std::string dataDirs = environment("XDG_DATA_DIRS");
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= dataDirs.size()) {
    const std::size_t end = std::min(dataDirs.find(':', start), dataDirs.size());
    const std::string folder = dataDirs.substr(start, end - start);
    // Relative entries are not XDG folders; they would depend on the current folder.
    if (!folder.empty() && folder[0] == '/') {
      folders.push_back(std::filesystem::path(folder) / "applications");
    }
    start = end + 1;
  }
  return folders;
}

FolderWalkIndex::FolderWalkIndex(Options options, const kessa::Clock& clock)
    : options_(std::move(options)),
      clock_(clock),
      notify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (notify_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
}

FolderWalkIndex::~FolderWalkIndex() { ::close(notify_); }

FolderWalkIndex::Walk FolderWalkIndex::lastWalk() const {
  kessa::MutexLock lock(mutex_);
  return last_;
}

bool FolderWalkIndex::drainChanges() {
  bool changed = false;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(notify_, buffer, sizeof buffer);
    if (got <= 0) break;
    // Any notice (an overflow included) means the tree may differ from the last walk.
    changed = true;
  }
  return changed;
}

void FolderWalkIndex::refresh() {
  const bool changed = drainChanges();
  if (walked_ && !changed) return;
  Walk facts;
  std::vector<Entry> entries = walk(facts);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.changed != b.changed ? a.changed > b.changed : a.path < b.path;
  });
  std::string names;
  std::vector<std::size_t> starts;
  starts.reserve(entries.size());
  for (Entry& entry : entries) {
    starts.push_back(names.size());
    names += entry.folded;
    names += '/';
    std::string().swap(entry.folded);
  }
  walked_ = true;
  kessa::MutexLock lock(mutex_);
  entries_ = std::move(entries);
  names_ = std::move(names);
  starts_ = std::move(starts);
  last_ = facts;
}

std::vector<FolderWalkIndex::Entry> FolderWalkIndex::walk(Walk& facts) {
  const double deadline = clock_.monotonicSeconds() + options_.maximumSeconds;
  // Every mount point the table lists; a folder that is one is another file system, whatever
  // its device number says (a bind mount keeps the device of its source).
  std::set<std::string> mountPoints;
  for (const MountInfo& mount : MountSystem(options_.mountTable).mountTable()) {
    mountPoints.insert(mount.path);
  }
  std::set<std::string> excluded;
  for (const auto& folder : options_.excluded) {
    excluded.insert(folder.lexically_normal().string());
  }

  std::map<int, std::string> watches;
  std::unordered_set<FolderIdentity, FolderIdentityHash> walked;
  std::vector<Entry> entries;
  bool opened = false;
  bool stopped = false;

  for (const auto& root : options_.roots) {
    if (stopped) break;
    const std::string rootPath = root.lexically_normal().string();
    struct stat rootFacts {};
    if (excluded.contains(rootPath) || ::lstat(rootPath.c_str(), &rootFacts) != 0 ||
        !S_ISDIR(rootFacts.st_mode)) {
      continue;
    }
    opened = true;
    // Breadth first, so that a bound keeps the top levels.
    std::vector<std::string> queue{rootPath};
    for (std::size_t next = 0; next < queue.size() && !stopped; ++next) {
      const std::string folder = std::move(queue[next]);
      const int descriptor =
          ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (descriptor < 0) continue;
      FolderStream stream{::fdopendir(descriptor)};
      if (stream.stream == nullptr) {
        ::close(descriptor);
        continue;
      }
      struct stat folderFacts {};
      if (::fstat(descriptor, &folderFacts) != 0 || folderFacts.st_dev != rootFacts.st_dev ||
          !walked.insert({folderFacts.st_dev, folderFacts.st_ino}).second) {
        continue;
      }
      const int watch = ::inotify_add_watch(notify_, folder.c_str(), kWatched);
      if (watch >= 0) watches[watch] = folder;
      const std::string prefix = folder == "/" ? folder : folder + "/";
      while (const dirent* item = ::readdir(stream.stream)) {
        if (item->d_name[0] == '.') continue;  // hidden, and "." and ".."
        if (entries.size() >= options_.maximumEntries ||
            (entries.size() % 1024 == 0 && clock_.monotonicSeconds() > deadline)) {
          stopped = true;
          break;
        }
        struct stat facts {};
        if (::fstatat(descriptor, item->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string path = prefix + item->d_name;
        if (S_ISDIR(facts.st_mode) && facts.st_dev == rootFacts.st_dev &&
            !mountPoints.contains(path) && !excluded.contains(path)) {
          queue.push_back(path);
        }
        entries.push_back(
            {std::move(path), NameFold::of(item->d_name), nanoseconds(facts.st_mtim)});
      }
      // The per-folder check too: a folder of few entries may be slow to list.
      if (clock_.monotonicSeconds() > deadline) stopped = true;
    }
  }
  // Watches of folders this walk did not reach are dropped.
  for (const auto& [watch, folder] : watches_) {
    if (!watches.contains(watch)) ::inotify_rm_watch(notify_, watch);
  }
  watches_ = std::move(watches);
  if (!opened) {
    throw kessa::KessaFailure(503, "None of the folders to search can be opened.");
  }
  facts.entries = entries.size();
  facts.watched = watches_.size();
  facts.complete = !stopped;
  return entries;
}

std::vector<IndexedFile> FolderWalkIndex::find(std::string_view query, std::size_t limit) {
  std::vector<IndexedFile> found;
  const std::string folded = NameFold::of(query);
  if (folded.empty()) return found;
  // No name holds "/": such a query matches nothing (and could span two names).
  if (folded.find('/') != std::string::npos) return found;
  kessa::MutexLock lock(mutex_);
  // The names are in answer order: the first `limit` matches are the answer.
  const std::string_view names(names_);
  std::size_t from = 0;
  while (found.size() < limit) {
    // glibc's memmem (two-way, vectorised) is several times faster here than a find that
    // stops at every first letter.
    const void* hit =
        ::memmem(names.data() + from, names.size() - from, folded.data(), folded.size());
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - names.data());
    const std::size_t index = static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin() - 1);
    found.push_back({entries_[index].path, entries_[index].changed});
    // On to the next name: one row per entry however often its name matches.
    from = index + 1 < starts_.size() ? starts_[index + 1] : names.size();
  }
  return found;
}

}  // namespace varnex
