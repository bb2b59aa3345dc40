// The request path of KessaClient beside plain libcurl against the same service double, in the
// same run: what the client adds per request (scheduler slot, pacing, metrics, headers, reply
// checks, decoding).
//
// Workloads (service double on 127.0.0.1, one 64 MiB file of bytes from a fixed seed):
//   ClientStat and CurlStat, 1 and 4 threads: round trips of the procedure "stat" of one file;
//     the client decodes the FileEntry, plain libcurl only receives the bytes (one easy handle
//     per thread, reused). Each iteration checks the reply's inode / length.
//   ClientRanges and CurlRanges: the whole file read as GET "v1/content" in 8 MiB ranges; each
//     iteration checks the total byte count, the setup checks the bytes once; the first pass of
//     each run digests the bytes it moved, and both must have moved the same ones.
// Loopback timings swing with the machine's load, so each workload runs 5 times, interleaved at
// random with the others, and the ratios compare medians.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/procedures/FileProcedures.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "tests/service/TestService.h"

namespace kessa {
namespace {

constexpr std::int64_t kFileBytes = 64 << 20;
constexpr std::int64_t kRangeBytes = 8 << 20;

class Fixture {
 public:
  Fixture() {
    drive_ = service_.model().addDrive("Bench");
    const Bytes content = patternBytes(kFileBytes, 20240611);
    file_ = FileEntry::fromJson(service_.model().addFile(drive_, "/big.bin", content));
    client_ = std::make_unique<KessaClient>(service_.url(), service_.token(), std::nullopt,
                                            std::nullopt, std::nullopt);
    const Bytes first = client_->sendForTesting("v1/content", "GET", std::nullopt,
                                                rangeQuery(kRangeBytes), std::nullopt, {}, {});
    if (!std::equal(first.begin(), first.end(), content.begin() + kRangeBytes)) {
      failBenchmark("fixture check");
    }
  }

  KessaClient& client() { return *client_; }
  const FileEntry& file() const { return file_; }
  std::string url(std::string_view path) const { return service_.url() + "/" + std::string(path); }
  const std::string& token() const { return service_.token(); }
  std::string statBody() const {
    return json::write(Json{{"action", "stat"}, {"drive", drive_}, {"path", file_.path}});
  }
  std::map<std::string, std::string> rangeQuery(std::int64_t offset) const {
    return {{"drive", drive_},
            {"inode", file_.inode},
            {"length", std::to_string(kRangeBytes)},
            {"offset", std::to_string(offset)},
            {"path", file_.path},
            {"version", *file_.head}};
  }

 private:
  testing::TestService service_;
  std::string drive_;
  FileEntry file_;
  std::unique_ptr<KessaClient> client_;
};

Fixture& fixture() {
  static Fixture fixture;
  return fixture;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// One easy handle per thread, reused for every request, as a plain libcurl program would.
class PlainCurl {
 public:
  PlainCurl() : easy_(curl_easy_init()) {
    headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + fixture().token()).c_str());
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  }
  ~PlainCurl() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
  }

  const std::string& post(const std::string& url, const std::string& body) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.c_str());
    return perform();
  }
  const std::string& get(const std::string& url) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    return perform();
  }

 private:
  const std::string& perform() {
    body_.clear();
    if (curl_easy_perform(easy_) != CURLE_OK) body_.clear();
    return body_;
  }

  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

void ClientStat(benchmark::State& state) {
  const FileEntry& file = fixture().file();
  for (auto _ : state) {
    const FileEntry entry =
        fixture().client().call(FileProcedures::statPath(file.drive, file.path));
    if (entry.inode != file.inode) state.SkipWithError("wrong entry");
  }
  state.SetItemsProcessed(state.iterations());
}

void CurlStat(benchmark::State& state) {
  PlainCurl curl;
  const std::string url = fixture().url("v1/rpc");
  const std::string body = fixture().statBody();
  for (auto _ : state) {
    if (curl.post(url, body).find(fixture().file().inode) == std::string::npos) {
      state.SkipWithError("wrong entry");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void ClientRanges(benchmark::State& state) {
  FirstPass digest(state, "ranges by the client");
  for (auto _ : state) {
    PassDigest* pass = digest.next();
    std::int64_t total = 0;
    for (std::int64_t offset = 0; offset < kFileBytes; offset += kRangeBytes) {
      const Bytes bytes = fixture().client().sendForTesting(
          "v1/content", "GET", std::nullopt, fixture().rangeQuery(offset), std::nullopt, {}, {});
      if (pass) pass->add(bytes);
      total += static_cast<std::int64_t>(bytes.size());
    }
    if (total != kFileBytes) state.SkipWithError("short file");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void CurlRanges(benchmark::State& state) {
  PlainCurl curl;
  FirstPass digest(state, "ranges by libcurl");
  for (auto _ : state) {
    PassDigest* pass = digest.next();
    std::int64_t total = 0;
    for (std::int64_t offset = 0; offset < kFileBytes; offset += kRangeBytes) {
      std::string url = fixture().url("v1/content") + "?";
      for (const auto& [name, value] : fixture().rangeQuery(offset)) {
        char* escaped = curl_easy_escape(nullptr, value.c_str(), static_cast<int>(value.size()));
        url += name + "=" + escaped + "&";
        curl_free(escaped);
      }
      const std::string& body = curl.get(url);
      if (pass) pass->add(bytesOf(body));
      total += static_cast<std::int64_t>(body.size());
    }
    if (total != kFileBytes) state.SkipWithError("short file");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

constexpr int kRepetitions = 5;

KESSA_BENCHMARK(ClientStat)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(CurlStat)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(ClientRanges)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESSA_BENCHMARK(CurlRanges)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void prepare() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  fixture();
}

void report(RatioReporter& reporter) {
  for (const char* threads : {"1", "4"}) {
    reporter.printRatio(
        std::string("client/curl stat round trip, ") + threads + " threads",
        std::string("ClientStat/repeats:5/real_time/threads:") + threads + "_median",
        std::string("CurlStat/repeats:5/real_time/threads:") + threads + "_median",
        std::string(threads) == "4" ? Aim::atMost(1.2) : Aim::none());
  }
  reporter.printRatio("client/curl 64 MiB in 8 MiB ranges",
                      "ClientRanges/repeats:5/real_time_median",
                      "CurlRanges/repeats:5/real_time_median", Aim::none());
  reporter.requireSameBytes("ranges by the client", "ranges by libcurl");
}

}  // namespace

BenchProgram benchProgram() { return {.setUp = prepare, .report = report}; }

}  // namespace kessa
