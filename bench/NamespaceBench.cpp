// Local writes and listing merges through a drive's journal namespace, beside plain SQLite doing
// the same storage work with the journal's durable settings.
//
// Workloads (fixed names and sizes; each journal in a fresh temporary folder):
//   LocalWrite: one 4 KiB write through the namespace, its own transaction with full sync (the
//     queue row, the link, the node and the generation).
//   SqliteCommit: one 4 KiB blob inserted in its own transaction, WAL with synchronous=FULL.
//   MergeIntoEmpty/10000: a complete 10,000-entry listing merged into an empty tree.
//   MergeAgain/10000: the same listing merged into a tree that already holds it.
//   SqliteInsert/10000: the same 10,000 node rows inserted by plain SQLite into a table of the
//     same shape, in one transaction.
//   BrowseHugeDrive: 100,000 entries in 100 listings under the drive's 64 MiB quota, then a local
//     write (checked once; shows the quota no longer ends local work).
// Each iteration checks its result cheaply (an entry's size, a row count).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/namespace/JournalNamespace.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

const std::string kDrive = "0123456789abcdef0123456789abcdef";
constexpr MutationJournal::Quotas kQuotas{
    .maxBytes = std::int64_t{1} << 40, .maxEntries = 1 << 30, .maxNamespaceBytes = 64 << 20};

FileEntry remoteItem(const std::string& path, const std::string& inode, const std::string& kind,
                     std::int64_t size) {
  FileEntry entry;
  entry.drive = kDrive;
  entry.path = path;
  entry.inode = inode;
  entry.kind = kind;
  entry.head = "h" + inode;
  entry.size = size;
  entry.modified = 1'700'000'000.5;
  return entry;
}

// A journal with its namespace in a fresh folder, removed when it goes.
class Journal {
 public:
  explicit Journal(MutationJournal::Quotas quotas = kQuotas)
      : journal_(
            MutationJournal::openWriter(folder_.path() / "write-journal", "bench", kDrive, quotas)),
        namespace_(std::make_unique<JournalNamespace>(*journal_)) {
    if (!namespace_->remember({}, remoteItem("/", "root", "directory", 0))) failBenchmark("root");
  }
  ~Journal() {
    namespace_.reset();
    journal_.reset();
  }
  JournalNamespace& ns() { return *namespace_; }

 private:
  BenchFolder folder_;
  std::unique_ptr<MutationJournal> journal_;
  std::unique_ptr<JournalNamespace> namespace_;
};

std::vector<FileEntry> listing(const std::string& folder, int count) {
  std::vector<FileEntry> entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back(remoteItem(folder + "/file" + std::to_string(i),
                                 folder + "-" + std::to_string(i), "file", i));
  }
  return entries;
}

void LocalWrite(benchmark::State& state) {
  Journal journal;
  const FileEntry file = journal.ns().localCreate("/file", false);
  const Bytes bytes(4096, 0x5a);
  std::int64_t offset = 0;
  for (auto _ : state) {
    const FileEntry written = journal.ns().localWrite(file.inode, offset, bytes);
    offset += 4096;
    if (written.size != offset) failBenchmark("write size");
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}

// Plain SQLite with the journal's durable settings: the baseline of one durable commit.
class PlainDatabase {
 public:
  PlainDatabase() {
    if (sqlite3_open((folder_.path() / "plain.sqlite").c_str(), &handle_) != SQLITE_OK)
      failBenchmark("open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
  }
  ~PlainDatabase() { sqlite3_close(handle_); }
  void exec(const char* sql) {
    if (sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) failBenchmark(sql);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, sql, -1, &statement, nullptr) != SQLITE_OK) failBenchmark(sql);
    return statement;
  }
  std::int64_t count(const char* sql) {
    sqlite3_stmt* statement = prepare(sql);
    if (sqlite3_step(statement) != SQLITE_ROW) failBenchmark(sql);
    const std::int64_t value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
  }

 private:
  BenchFolder folder_;
  sqlite3* handle_ = nullptr;
};

void SqliteCommit(benchmark::State& state) {
  PlainDatabase database;
  database.exec("CREATE TABLE rows(seq INTEGER PRIMARY KEY AUTOINCREMENT, payload BLOB NOT NULL)");
  const Bytes bytes(4096, 0x5a);
  sqlite3_stmt* insert = database.prepare("INSERT INTO rows(payload) VALUES(?)");
  for (auto _ : state) {
    database.exec("BEGIN IMMEDIATE");
    sqlite3_bind_blob(insert, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) failBenchmark("insert");
    sqlite3_reset(insert);
    database.exec("COMMIT");
  }
  sqlite3_finalize(insert);
  state.SetBytesProcessed(state.iterations() * 4096);
}

void MergeIntoEmpty(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const FileEntry folder = remoteItem("/big", "big", "directory", 0);
  const std::vector<FileEntry> entries = listing("/big", count);
  for (auto _ : state) {
    state.PauseTiming();
    auto journal = std::make_unique<Journal>();
    if (!journal->ns().remember({folder}, std::nullopt)) failBenchmark("folder");
    state.ResumeTiming();
    if (!journal->ns().remember(entries, folder)) failBenchmark("merge");
    state.PauseTiming();
    if (journal->ns().localChildren("big").size() != entries.size()) failBenchmark("children");
    journal.reset();
    state.ResumeTiming();
  }
}

void MergeAgain(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const FileEntry folder = remoteItem("/big", "big", "directory", 0);
  const std::vector<FileEntry> entries = listing("/big", count);
  Journal journal;
  if (!journal.ns().remember({folder}, std::nullopt)) failBenchmark("folder");
  if (!journal.ns().remember(entries, folder)) failBenchmark("first merge");
  for (auto _ : state) {
    if (!journal.ns().remember(entries, folder)) failBenchmark("merge");
  }
}

void SqliteInsert(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  // The rows the namespace writes for the listing, encoded once outside the timing.
  struct Row {
    std::string inode, path, parent;
    Bytes record;
    std::string digest;
  };
  std::vector<Row> rows;
  for (const FileEntry& entry : listing("/big", count)) {
    const NamespaceNode node{.base = entry, .entry = entry, .observedAt = 1'700'000'000.5};
    const Bytes record = node.record();
    rows.push_back(Row{entry.inode, entry.path, "/big", record, NamespaceStore::hash(record)});
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto database = std::make_unique<PlainDatabase>();
    database->exec(
        "CREATE TABLE fs_nodes(inode TEXT PRIMARY KEY,path TEXT NOT NULL,parent TEXT NOT NULL,"
        "remote_inode TEXT UNIQUE,base_path TEXT,deleted INTEGER NOT NULL,dirty INTEGER NOT NULL,"
        "barrier TEXT,cost INTEGER NOT NULL,record BLOB NOT NULL,digest TEXT NOT NULL)");
    database->exec("CREATE UNIQUE INDEX fs_live_path ON fs_nodes(path) WHERE deleted=0");
    database->exec("CREATE INDEX fs_children ON fs_nodes(parent) WHERE deleted=0");
    database->exec("CREATE INDEX fs_paths ON fs_nodes(path)");
    database->exec("CREATE INDEX fs_remote_paths ON fs_nodes(base_path)");
    state.ResumeTiming();
    database->exec("BEGIN IMMEDIATE");
    sqlite3_stmt* insert =
        database->prepare("INSERT INTO fs_nodes VALUES(?,?,?,?,?,0,0,NULL,2560,?,?)");
    for (const Row& row : rows) {
      sqlite3_bind_text(insert, 1, row.inode.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, row.path.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, row.parent.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, row.inode.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, row.path.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_blob(insert, 6, row.record.data(), static_cast<int>(row.record.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(insert, 7, row.digest.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) failBenchmark("insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    database->exec("COMMIT");
    state.PauseTiming();
    if (database->count("SELECT count(*) FROM fs_nodes") != count) failBenchmark("rows");
    database.reset();
    state.ResumeTiming();
  }
}

void BrowseHugeDrive(benchmark::State& state) {
  for (auto _ : state) {
    Journal journal(MutationJournal::kDriveQuotas);
    const FileEntry mine = journal.ns().localCreate("/mine", false);
    for (int f = 0; f < 100; ++f) {
      const std::string path = "/folder" + std::to_string(f);
      const FileEntry folder = remoteItem(path, "folder" + std::to_string(f), "directory", 0);
      if (!journal.ns().remember({folder}, std::nullopt)) failBenchmark("folder");
      if (!journal.ns().remember(listing(path, 1000), folder)) failBenchmark("listing");
    }
    if (journal.ns().localWrite(mine.inode, 0, bytesOf("works")).size != 5) failBenchmark("write");
    journal.ns().localCreate("/folder99/new", false);
  }
}

BENCHMARK(LocalWrite)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(SqliteCommit)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(MergeIntoEmpty)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(MergeAgain)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SqliteInsert)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BrowseHugeDrive)->Unit(benchmark::kMillisecond)->Iterations(1);

void report(RatioReporter& reporter) {
  reporter.printRatio("LocalWrite/SqliteCommit", "LocalWrite/min_time:2.000",
                      "SqliteCommit/min_time:2.000", Aim::atMost(1.25));
  reporter.printRatio("MergeIntoEmpty/SqliteInsert for 10000", "MergeIntoEmpty/10000/iterations:5",
                      "SqliteInsert/10000/iterations:5", Aim::none());
  reporter.printRatio("MergeAgain/SqliteInsert for 10000", "MergeAgain/10000/iterations:5",
                      "SqliteInsert/10000/iterations:5", Aim::none());
}

}  // namespace

BenchProgram benchProgram() { return {.report = report}; }

}  // namespace kessa
