// The file index made by walking folders: the home folder and the application folders, each
// walk staying on the file system of its starting folder and never entering a mount point the
// mount table lists, a hidden item (its name begins with "."), a folder given as excluded (the
// app's mount root) or a folder already walked. Symbolic links are listed, never followed. A
// refresh stops at `maximumEntries` entries or after `maximumSeconds` on the clock, keeping what it
// found (the entries seen first: the home folder's top levels before deeper ones, folder by
// folder). Each folder walked is watched with inotify; a change there makes the next refresh walk
// again. find() is safe beside a running refresh on another thread (it answers from the last
// completed walk); refresh() runs on one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/search/FileIndex.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"

namespace varnex {

class FolderWalkIndex final : public FileIndex {
 public:
  struct Options {
    std::vector<std::filesystem::path> roots;     // walked in this order
    std::vector<std::filesystem::path> excluded;  // never entered (entries below are left out)
    std::filesystem::path mountTable = "/proc/self/mountinfo";
    std::size_t maximumEntries = 200'000;
    double maximumSeconds = 2;
  };

  // What the last walk did.
  struct Walk {
    std::size_t entries = 0;
    std::size_t watched = 0;  // folders under watch (a folder inotify refused is not)
    bool complete = false;    // false when a bound stopped it
  };

  // The roots of this computer: `home`, then "applications" in XDG_DATA_HOME (else
  // ~/.local/share) and in each folder of XDG_DATA_DIRS (else /usr/local/share and /usr/share).
  static std::vector<std::filesystem::path> applicationFolders(const std::filesystem::path& home);

  // `clock` must outlive the index. Throws std::system_error when inotify cannot be set up.
  explicit FolderWalkIndex(Options options, const kessa::Clock& clock = kessa::Clock::system());
  ~FolderWalkIndex() override;
  FolderWalkIndex(const FolderWalkIndex&) = delete;
  FolderWalkIndex& operator=(const FolderWalkIndex&) = delete;

  // Walks when it never walked or a watched folder changed since the last walk; else nothing.
  // Throws KessaFailure 503 when no root can be opened (the entries stay as they were).
  void refresh() override;
  std::vector<IndexedFile> find(std::string_view query, std::size_t limit) override;
  // The inotify descriptor.
  int changeDescriptor() const override { return notify_; }

  Walk lastWalk() const;

 private:
  struct Entry {
    std::string path;
    std::string folded;  // NameFold of the name; moved into names_ once sorted
    std::int64_t changed = 0;
  };

  // Reads the pending change notices; true when there was one.
  bool drainChanges();
  std::vector<Entry> walk(Walk& facts);

  // Constant after construction.
  const Options options_;
  const kessa::Clock& clock_;
  const int notify_;

  // Belong to refresh()'s thread.
  bool walked_ = false;
  std::map<int, std::string> watches_;  // inotify watch descriptor -> folder

  mutable kessa::Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);  // newest change first, then by path
  // The folded names of entries_, in the same order, each followed by "/" (which no name holds),
  // so that one search of the text finds the matches in answer order; starts_[i] is where the
  // name of entries_[i] begins.
  std::string names_ GUARDED_BY(mutex_);
  std::vector<std::size_t> starts_ GUARDED_BY(mutex_);
  Walk last_ GUARDED_BY(mutex_);
};

}  // namespace varnex
