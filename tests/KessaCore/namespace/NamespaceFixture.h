// A journal database with the namespace's tables, and entries of one drive, for the tests of the
// namespace's store and merges. One owner; the folder goes with the fixture.
#pragma once

#include <memory>
#include <string>

#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/namespace/NamespaceMerge.h"
#include "KessaCore/namespace/NamespaceStore.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa::testing {

inline constexpr const char* kNamespaceDrive = "0123456789abcdef0123456789abcdef";

// A remote entry of the fixture's drive.
inline FileEntry remoteEntry(const std::string& path, const std::string& inode,
                             const std::string& kind = "file", std::int64_t size = 0) {
  return FileEntry{.drive = kNamespaceDrive,
                   .path = path,
                   .inode = inode,
                   .kind = kind,
                   .head = "v-" + inode,
                   .size = size,
                   .modified = 1'700'000'000.0,
                   .mode = std::nullopt,
                   .xattrs = std::nullopt};
}

inline FileEntry remoteFolder(const std::string& path, const std::string& inode) {
  return remoteEntry(path, inode, "directory");
}

class NamespaceFixture {
 public:
  // `verified`, when given, is the store's memo of decoded rows and must outlive the fixture.
  explicit NamespaceFixture(std::int64_t maxBytes = std::int64_t{64} << 20,
                            VerifiedNodes* verified = nullptr)
      : database_(JournalDatabase::openWriter(root_ / "write-journal")),
        store_(*database_, kNamespaceDrive, maxBytes, nullptr, verified),
        merge_(store_, clock_) {
    database_->query("INSERT INTO journal_identity VALUES('schema','1')");
    JournalTransaction::run(*database_, JournalTransaction::Mode::immediate,
                            [&] { NamespaceStore::createTables(*database_); });
  }

  // Runs `body` as one namespace operation in a write transaction; a throw rolls it back.
  template <class Body>
  auto transaction(Body&& body) {
    return JournalTransaction::run(*database_, JournalTransaction::Mode::immediate, [&] {
      store_.beginOperation();
      return body();
    });
  }

  // A complete listing of `folder` with `children`, dated now.
  bool list(const FileEntry& folder, const std::vector<FileEntry>& children,
            std::optional<std::int64_t> generation = std::nullopt) {
    return transaction(
        [&] { return merge_.rememberEntries(children, folder, generation, std::nullopt); });
  }

  JournalDatabase& database() { return *database_; }
  NamespaceStore& store() { return store_; }
  NamespaceMerge& merge() { return merge_; }
  ManualClock& clock() { return clock_; }
  const std::filesystem::path& folder() const { return root_.path(); }

  // Every cell of the namespace's tables and of the queue, as one text: equal texts mean
  // byte-identical tables.
  std::string tables() {
    std::string text;
    constexpr JournalSql kTables[] = {
        "SELECT * FROM fs_nodes ORDER BY inode", "SELECT * FROM fs_links ORDER BY id",
        "SELECT * FROM fs_state", "SELECT * FROM mutations ORDER BY seq"};
    for (JournalSql table : kTables) {
      for (const JournalRow& row : database_->query(table)) {
        for (const auto& [column, value] : row) {
          text += column + "=" + std::to_string(static_cast<int>(value.kind())) + ":";
          if (const auto* t = value.ifText()) text += *t;
          if (const auto* i = value.ifInteger()) text += std::to_string(*i);
          if (const auto* r = value.ifReal()) text += std::to_string(*r);
          if (const auto* b = value.ifBlob()) text += textOf(*b);
          text += ";";
        }
        text += "\n";
      }
      text += "--\n";
    }
    return text;
  }

  // SUM(cost) over fs_nodes, and fs_state's metadata total.
  std::int64_t costSum() {
    const auto rows = database_->query("SELECT COALESCE(SUM(cost),0) total FROM fs_nodes");
    return *rows.at(0).at("total").ifInteger();
  }
  std::int64_t metadataBytes() {
    return transaction([&] { return store_.metadataBytes(); });
  }

 private:
  TemporaryDirectory root_;
  ManualClock clock_;
  std::unique_ptr<JournalDatabase> database_;
  NamespaceStore store_;
  NamespaceMerge merge_;
};

}  // namespace kessa::testing
