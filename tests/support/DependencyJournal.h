// A journal folder made behind the journal's back with only what the questions about version
// dependencies read: the identity rows of a schema "2" journal, the tree tables, and node records
// with their digests; plus an empty "writer.lock". For tests of what rests on cloud versions.
// One owner, one thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Json.h"

namespace kessa::testing {

class DependencyJournal {
 public:
  // Creates `folder` (0700) with "journal.sqlite" and "writer.lock" (0600). Throws
  // std::runtime_error when SQLite fails.
  DependencyJournal(std::filesystem::path folder, const std::string& identity,
                    const std::string& drive);

  // Replaces every node with one row per record, each under its correct digest.
  void setNodes(const std::vector<Json>& records) const;
  // Runs `sql` on the journal; returns SQLite's result code.
  int exec(const std::string& sql) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace kessa::testing
