// The online copy of a journal connection's main database into a new single-file database: the
// journal inside a recovery copy (docs/journal-database.md). Stateless; the source connection
// must stay open during the copy and may be used by other threads meanwhile.
#pragma once

#include <filesystem>
#include <stop_token>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

struct sqlite3;

namespace kessa {

class JournalBackup {
 public:
  // Pages copied per step, and the sleep after a step that made progress or found the source
  // busy or locked.
  static constexpr int kPagesPerStep = 128;
  static constexpr double kProgressPauseSeconds = 0.001;
  static constexpr double kBusyPauseSeconds = 0.010;
  // How long, in uptime seconds, a copy may keep restarting or waiting before it gives up.
  static constexpr double kDeadlineSeconds = 30;

  // Copies `source`'s "main" into the new file `destination`, whose file calls go through
  // `files`, with the staged payloads of the journal folder `journal` that the copied rows name
  // written into their rows (StagedPayloads), so the copy holds every byte by itself; throws as
  // JournalDatabase::backup() says, and leaves no destination file after any failure.
  static void copy(sqlite3* source, const std::filesystem::path& journal,
                   const std::filesystem::path& destination, std::stop_token token,
                   const Clock& clock, FileSystem& files);
};

}  // namespace kessa
