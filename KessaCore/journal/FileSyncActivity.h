// The short list of a drive's recent uploads that the app shows: which files the replay is
// sending, how far each got, which failed, and which still wait for the write journal to empty.
// The journal host keeps one per mounted drive and rewrites "file-sync.json" in the drive's
// folder after its changes; the app only reads that file, every 2 seconds. A change is saved at
// once when the last save is kSaveInterval old or more, when it shows a failure, when the journal
// is found idle (completeJournal), at flush() and at the end of the object; any other is saved
// with the next of those, or by saveWhenDue() once the interval is over, so a run of uploads
// rewrites the file a few times a second, not three times an upload. No operation fails: file
// errors are swallowed, and the list in memory stays as it is.
//
// Safe for concurrent use: one mutex serializes the operations, saves included (each save
// writes the whole file atomically, so a reader sees the old list or the new one; it is not
// flushed to disk, so after a crash the list may be older, or unreadable and then empty).
//
// A record's life (its key: the drive id, ":", the file's inode):
//   none / any --begin--> active (not failed; awaiting the journal when durable)
//   active --acknowledge--> active, more bytes confirmed
//   active --finish(false)--> finished (still awaiting the journal when durable)
//   active --finish(true)--> failed
//   active, awaiting or failed, durable --completeJournal(drive)--> complete
//   finished and 8 s old, or pushed past 19 newer ones --the next begin--> gone
//   active, failed or awaiting --restart--> failed and inactive; any other --restart--> gone
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Json.h"
#include "platform/Mutex.h"
#include "platform/PrivateFiles.h"

namespace kessa {

class FileSyncActivity {
 public:
  // The file's name in the drive's folder, and the bounds of the list and of the file read at
  // start: never change.
  static constexpr const char* kFileName = "file-sync.json";
  static constexpr std::size_t kMaximumItems = 20;
  static constexpr std::size_t kMaximumFileBytes = std::size_t{1} << 20;
  // The shortest time between two saves of changes that show progress alone, in seconds of the
  // monotonic clock.
  static constexpr double kSaveInterval = 0.25;

  // One record; its JSON keys are the field names ("durable" and "awaitingJournal" written only
  // when present, read as absent when missing or null; the others required).
  struct Item {
    std::string id;
    std::string name;    // the file's name when its upload began
    double updated = 0;  // seconds since 1970
    std::int64_t total = 0;
    std::int64_t acknowledged = 0;
    bool active = false;
    bool failed = false;
    std::optional<bool> durable;
    std::optional<bool> awaitingJournal;

    Json toJson() const;
    static Item fromJson(const Json& object);
    friend bool operator==(const Item&, const Item&) = default;
  };

  // Loads the saved list from `destination` (none: nothing is read or written): of the first 20
  // records, those that were active, failed or awaiting the journal are kept as failed and
  // inactive, and the file is rewritten at once. A missing, unsafe (not a regular file of ours,
  // group or other bits, a link, over kMaximumFileBytes) or undecodable file leaves the list
  // empty and the file untouched. Its file calls go through `files`; `clock` and `files` must
  // outlive the object.
  explicit FileSyncActivity(std::optional<std::filesystem::path> destination,
                            const Clock& clock = Clock::system(),
                            FileSystem& files = FileSystem::real());
  // Saves what is not saved yet.
  ~FileSyncActivity();
  FileSyncActivity(const FileSyncActivity&) = delete;
  FileSyncActivity& operator=(const FileSyncActivity&) = delete;

  // Opens an active record for `key` after trimming the list to the records that are active,
  // failed or updated less than 8 s ago, at most 19 of them, newest first. When the key's
  // record did not fail and is still active or was updated less than 2 s ago, its acknowledged
  // bytes carry over into the new record (added to `bytes` in its total): `bytes` are those the
  // file still has to send. Negative counts count as 0. Saves.
  void begin(const std::string& key, const std::string& name, std::int64_t bytes, bool durable);
  // Raises the acknowledged bytes of the key's active record to `bytes` (those of the current
  // upload sent so far) plus those carried over, never lowering them and never past the total.
  // Saves; an unknown or inactive key: nothing.
  void acknowledge(const std::string& key, std::int64_t bytes);
  // Ends the key's upload as done or failed. Saves; an unknown key: nothing.
  void finish(const std::string& key, bool failed);
  // Renames the key's record, keeping its time. Saves; an unknown key: nothing.
  void rename(const std::string& key, const std::string& name);
  // Drops the key's record and saves.
  void remove(const std::string& key);
  // Marks every durable record of `drive` that is active, failed or awaiting the journal as
  // complete (all bytes acknowledged). Saves when anything changed or a change is not saved yet.
  void completeJournal(const std::string& drive);
  // Saves the changes not saved yet, if any.
  void flush();
  // Runs until `token` asks to stop, saving each change left for a later save once the last save
  // is kSaveInterval old, on this thread: progress that then stands still (an upload the service
  // holds) shows as it stands within that time rather than at the next change. Sleeps on the
  // clock. One caller at a time; returns when `token` asks to stop.
  void saveWhenDue(std::stop_token token);
  // The records, newest first (equal times in key order), at most 20.
  std::vector<Item> snapshot() const;

  // The records of a saved file, in file order. Throws DecodingError for bytes that are not a
  // JSON array of records.
  static std::vector<Item> parse(ByteView bytes);

  // True for the file system's housekeeping files, which the app does not list: any component
  // ".fseventsd" or ".Spotlight-V100", or a last component ".DS_Store" or ".VolumeIcon.icns".
  static bool isSystemMetadata(std::string_view path);

 private:
  std::vector<Item> sortedItems() const REQUIRES(mutex_);
  // Saves now with `now`, or when the last save is not kSaveInterval old, leaves the change for
  // a later save.
  void persist(bool now = false) REQUIRES(mutex_);
  // Writes the file.
  void save() REQUIRES(mutex_);

  const std::optional<std::filesystem::path> destination_;
  const Clock& clock_;
  const PrivateFiles files_;

  mutable Mutex mutex_;
  std::map<std::string, Item> items_ GUARDED_BY(mutex_);
  // Bytes already acknowledged for a key when its current upload began.
  std::map<std::string, std::int64_t> acknowledgedBeforeWrite_ GUARDED_BY(mutex_);
  // When the file was last written (monotonic seconds), and whether a change came after it.
  std::optional<double> savedAt_ GUARDED_BY(mutex_);
  bool unsaved_ GUARDED_BY(mutex_) = false;
  // Told when a change is left unsaved.
  std::condition_variable_any leftUnsaved_;
};

}  // namespace kessa
