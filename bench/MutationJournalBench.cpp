// The write journal's durable queue and its replay beside plain baselines measured in the same
// run.
//
// Workloads (fixed seed, one folder on the same disk for both sides of each pair):
//   JournalEnqueue and SqliteCommit: one acknowledged change per iteration. The journal's enqueue
//     validates, checks its quotas with one aggregate statement, hashes the row and commits it
//     with full sync; the baseline inserts a row of the same size into a table of the same shape
//     with the journal's settings and commits it. The disk's sync rate bounds both. Each checks
//     its row count at the end.
//   JournalEnqueueAfter/N: the same enqueue into a journal through which N changes (0, 10000,
//     100000) have already gone: a chain of writes of one file, each naming the one before, each
//     committed by the replay, which frees every receipt once the next write commits. The
//     service answers in process (receipts made on the spot), since only the queue's state
//     matters here; the history is made in memory and its file copied to the disk. After each
//     repetition the rows enqueued are replayed away, outside the timing. Each checks that the
//     history left no row behind and counts its rows. The ratio is against JournalEnqueue, the
//     empty journal.
//   JournalReplayed and CurlPut: 1000 writes of 64 bytes to new files of the service double on
//     127.0.0.1. The journal sends each with its idempotency key through the service's journal
//     transport and commits each receipt durably; the baseline sends the same PUTs with plain
//     libcurl (one easy handle, reused) and keeps nothing. Each checks 1000 replies.
// Each workload runs 5 times, interleaved at random with the others; the ratios compare medians
// as rates (above 1: the journal is faster).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/records/FileEntry.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/PlainContentPuts.h"
#include "bench/PlainSqliteCommit.h"
#include "bench/RatioReporter.h"
#include "tests/service/TestService.h"

namespace kessa {
namespace {

constexpr std::size_t kEnqueuedBytes = 256;
constexpr int kReplayedChanges = 1000;
constexpr std::size_t kReplayedBytes = 64;
constexpr const char* kIdentity =
    "0000000000000000000000000000000000000000000000000000000000000b0b";

JournalCommand writeOf(const std::string& path) {
  return JournalCommand::Write{path, JournalVersion::remote(""), 0, std::nullopt};
}

void JournalEnqueue(benchmark::State& state) {
  BenchFolder folder;
  auto journal = MutationJournal::openWriter(folder.path() / "journal", kIdentity, "bench",
                                             MutationJournal::kDriveQuotas);
  const Bytes payload = patternBytes(kEnqueuedBytes, 1);
  const JournalCommand command = writeOf("/bench/file.bin");
  for (auto _ : state) journal->enqueue(command, payload);
  if (journal->snapshot().pending != static_cast<std::int64_t>(state.iterations())) {
    state.SkipWithError("rows lost");
  }
  state.SetItemsProcessed(state.iterations());
}

void SqliteCommit(benchmark::State& state) {
  BenchFolder folder;
  PlainSqliteCommit plain(folder.path() / "plain.sqlite");
  const Bytes command = writeOf("/bench/file.bin").storedForm();
  const Bytes payload = patternBytes(kEnqueuedBytes, 1);
  for (auto _ : state) {
    if (!plain.commit(command, payload)) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// A service that takes every change and answers with a receipt at once, in process.
class ReceiptingTransport final : public JournalTransport {
 public:
  explicit ReceiptingTransport(std::string drive) : drive_(std::move(drive)) {}

  void verifySupport(std::stop_token) override {}
  using JournalTransport::execute;
  Bytes execute(const JournalRequest& request, std::stop_token) override {
    FileEntry receipt;
    receipt.drive = drive_;
    receipt.path = request.query.at("path");
    receipt.inode = "bench-inode";
    receipt.kind = "file";
    receipt.head = "v" + std::to_string(++versions_);
    const std::string text = json::write(receipt.toJson());
    return Bytes(text.begin(), text.end());
  }

 private:
  const std::string drive_;
  std::int64_t versions_ = 0;
};

// Sends the journal's queue until nothing is left; returns how many changes were committed.
std::int64_t replayAll(MutationJournal& journal, JournalTransport& transport) {
  std::int64_t committed = 0;
  while (journal.replayOne(transport, 0, nullptr).kind == JournalReplay::Kind::committed) {
    ++committed;
  }
  return committed;
}

// A journal through which `history` changes have gone, made once per size and kept for every
// repetition. The history is made in memory (/dev/shm, where a sync costs nothing, when there is
// one) and the file then copied beside the other workloads' on disk: the journal there is what it
// would be had all of it happened there.
struct Travelled {
  BenchFolder folder;
  ReceiptingTransport transport{"bench"};
  std::unique_ptr<MutationJournal> journal;
  bool clean = false;

  explicit Travelled(std::int64_t history) {
    const std::filesystem::path memory("/dev/shm");
    BenchFolder made(
        std::filesystem::is_directory(memory) ? memory : std::filesystem::temp_directory_path());
    {
      auto early = MutationJournal::openWriter(made.path() / "journal", kIdentity, "bench",
                                               MutationJournal::kDriveQuotas);
      const Bytes payload = patternBytes(kEnqueuedBytes, 3);
      JournalVersion expected = JournalVersion::remote("");
      std::int64_t committed = 0;
      for (std::int64_t n = 0; n < history; ++n) {
        const Uuid id = early->enqueue(
            JournalCommand::Write{"/bench/chain.bin", expected, 0, std::nullopt}, payload);
        expected = JournalVersion::result(id);
        // The head commits while the write after it waits: its receipt stays until then.
        if (n > 0) {
          committed +=
              early->replayOne(transport, 0, nullptr).kind == JournalReplay::Kind::committed;
        }
      }
      committed += replayAll(*early, transport);
      clean = committed == history && early->snapshot() == MutationSnapshot{};
      early->close();
    }
    std::filesystem::create_directories(folder.path() / "journal");
    std::filesystem::copy_file(made.path() / "journal" / JournalDatabase::kFileName,
                               folder.path() / "journal" / JournalDatabase::kFileName);
    journal = MutationJournal::openWriter(folder.path() / "journal", kIdentity, "bench",
                                          MutationJournal::kDriveQuotas);
  }
};

void JournalEnqueueAfter(benchmark::State& state) {
  static std::map<std::int64_t, std::unique_ptr<Travelled>> journals;
  auto& travelled = journals[state.range(0)];
  if (!travelled) travelled = std::make_unique<Travelled>(state.range(0));
  if (!travelled->clean) {
    state.SkipWithError("the history left rows behind");
    return;
  }
  MutationJournal& journal = *travelled->journal;
  const Bytes payload = patternBytes(kEnqueuedBytes, 1);
  const JournalCommand command = writeOf("/bench/file.bin");
  for (auto _ : state) journal.enqueue(command, payload);
  if (journal.snapshot().pending != static_cast<std::int64_t>(state.iterations()) ||
      replayAll(journal, travelled->transport) != static_cast<std::int64_t>(state.iterations())) {
    state.SkipWithError("rows lost");
  }
  state.SetItemsProcessed(state.iterations());
}

class Service {
 public:
  Service()
      : drive_(service_.model().addDrive("Bench")),
        client_(service_.url(), service_.token(), std::nullopt, std::nullopt, std::nullopt),
        transport_(client_) {}

  const std::string& drive() const { return drive_; }
  CloudJournalTransport& transport() { return transport_; }
  std::string url() const { return service_.url(); }
  const std::string& token() const { return service_.token(); }
  // A path not used by an earlier iteration.
  std::string freshPath() { return "/file-" + std::to_string(next_++); }

 private:
  testing::TestService service_;
  std::string drive_;
  KessaClient client_;
  CloudJournalTransport transport_;
  std::int64_t next_ = 0;
};

Service& service() {
  static Service service;
  return service;
}

void JournalReplayed(benchmark::State& state) {
  const Bytes payload = patternBytes(kReplayedBytes, 2);
  for (auto _ : state) {
    state.PauseTiming();
    BenchFolder folder;
    auto journal = MutationJournal::openWriter(folder.path() / "journal", kIdentity,
                                               service().drive(), MutationJournal::kDriveQuotas);
    for (int i = 0; i < kReplayedChanges; ++i) {
      journal->enqueue(writeOf(service().freshPath()), payload);
    }
    state.ResumeTiming();
    int committed = 0;
    while (journal->replayOne(service().transport(), 0, nullptr).kind ==
           JournalReplay::Kind::committed) {
      ++committed;
    }
    if (committed != kReplayedChanges) {
      state.SkipWithError("changes left unsent");
      break;
    }
    state.PauseTiming();
    journal.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kReplayedChanges);
}

void CurlPut(benchmark::State& state) {
  const Bytes payload = patternBytes(kReplayedBytes, 2);
  PlainContentPuts puts(service().url(), service().token());
  for (auto _ : state) {
    int answered = 0;
    for (int i = 0; i < kReplayedChanges; ++i) {
      if (puts.put(service().drive(), service().freshPath(), payload)) ++answered;
    }
    if (answered != kReplayedChanges) {
      state.SkipWithError("writes refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kReplayedChanges);
}

constexpr int kRepetitions = 5;

KESSA_BENCHMARK(JournalEnqueue)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(JournalEnqueueAfter)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(SqliteCommit)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(JournalReplayed)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(CurlPut)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void prepare() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  service();
}

void report(RatioReporter& reporter) {
  // Time of the baseline over time of the journal: the journal's rate as a share of the baseline's.
  reporter.printRatio("journal enqueue rate / plain SQLite commit rate",
                      "SqliteCommit/min_time:0.500/repeats:5/real_time_median",
                      "JournalEnqueue/min_time:0.500/repeats:5/real_time_median",
                      Aim::atLeast(0.9));
  // Within 1.2 of the empty journal's time.
  for (const char* history : {"0", "10000", "100000"}) {
    reporter.printRatio(
        std::string("enqueue rate after ") + history + " replayed changes / empty journal's",
        "JournalEnqueue/min_time:0.500/repeats:5/real_time_median",
        std::string("JournalEnqueueAfter/") + history +
            "/min_time:0.500/repeats:5/real_time_median",
        Aim::atLeast(1 / 1.2));
  }
  reporter.printRatio("journal replay rate / plain libcurl PUT rate",
                      "CurlPut/iterations:1/repeats:5/real_time_median",
                      "JournalReplayed/iterations:1/repeats:5/real_time_median", Aim::atLeast(0.5));
}

}  // namespace

BenchProgram benchProgram() { return {.setUp = prepare, .report = report}; }

}  // namespace kessa
