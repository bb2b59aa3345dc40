// Imports into the service double beside plain libcurl PUTs of the same bytes in the same chunk
// sizes, in the same run: what the import transfer adds (scan, source checks, one saved
// checkpoint per request in memory, metadata and publish requests) over the bare uploads.
//
// Workloads (service double on 127.0.0.1, bytes from a fixed seed):
//   ImportLargeFile and CurlLargeFile: one 64 MiB file, as chunks of 1 MiB and then 4 MiB. (The
//     double keeps a copy of every version of a file, so 256 MiB would hold about 8 GiB.)
//   ImportSmallFiles and CurlSmallFiles: a folder of 2,000 files of 1 KiB; curl sends one PUT
//     per file. The per-file overhead is printed.
// Each iteration checks the imported size on the service. Each workload runs 3 times,
// interleaved at random with the others, and the ratios compare medians.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <fstream>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/transfers/import/ImportTransfer.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "platform/Uuid.h"
#include "tests/service/TestService.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kLargeBytes = 64 << 20;
constexpr int kSmallFiles = 2000;
constexpr std::int64_t kSmallBytes = 1024;

class Fixture {
 public:
  Fixture() {
    drive_ = service_.model().addDrive("Bench");
    fs::create_directories(folder_.path() / "small");
    large_ = patternBytes(kLargeBytes, 20261217);
    std::ofstream(folder_.path() / "large.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(large_.data()), kLargeBytes);
    for (int i = 0; i < kSmallFiles; ++i) {
      std::ofstream(folder_.path() / "small" / std::to_string(i), std::ios::binary)
          .write(reinterpret_cast<const char*>(large_.data()) + i, kSmallBytes);
    }
    client_ = std::make_unique<KessaClient>(service_.url(), service_.token(), std::nullopt,
                                            std::nullopt, std::nullopt);
    transport_ = std::make_shared<CloudJournalTransport>(*client_);
  }

  // A new empty folder of the drive for one iteration.
  std::string freshFolder() {
    const std::string path = "/run" + std::to_string(++runs_);
    service_.model().addFolder(drive_, path);
    return path;
  }
  std::int64_t size(const std::string& path) {
    return service_.model().entry(drive_, path)["size"].get<std::int64_t>();
  }
  void import(const fs::path& source, const std::string& into) {
    ImportTransfer transfer(source, drive_, into, client_->importConnection(), transport_);
    while (!transfer.step().complete) {
    }
  }

  testing::TestService service_;
  std::string drive_;
  BenchFolder folder_;
  Bytes large_;
  std::unique_ptr<KessaClient> client_;
  std::shared_ptr<JournalTransport> transport_;
  int runs_ = 0;
};

Fixture& fixture() {
  static Fixture fixture;
  return fixture;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// One reused easy handle sending PUT "v1/content" with an idempotency key, as a plain program.
class PlainPut {
 public:
  PlainPut() : easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "PUT");
  }
  ~PlainPut() { curl_easy_cleanup(easy_); }

  // Writes `bytes` at `offset` of `path`; returns the new head from the reply.
  std::string put(const std::string& path, std::int64_t offset, const std::uint8_t* bytes,
                  std::int64_t length, const std::string& expected) {
    char* drive = curl_easy_escape(easy_, fixture().drive_.c_str(), 0);
    char* escapedPath = curl_easy_escape(easy_, path.c_str(), 0);
    char* escapedExpected = curl_easy_escape(easy_, expected.c_str(), 0);
    const std::string url = fixture().service_.url() + "/v1/content?drive=" + drive +
                            "&path=" + escapedPath + "&expected=" + escapedExpected +
                            "&offset=" + std::to_string(offset);
    curl_free(drive);
    curl_free(escapedPath);
    curl_free(escapedExpected);
    curl_slist* headers = nullptr;
    headers =
        curl_slist_append(headers, ("Authorization: Bearer " + fixture().service_.token()).c_str());
    headers = curl_slist_append(headers, ("Idempotency-Key: " + Uuid::random().text()).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    headers = curl_slist_append(headers, "Expect:");
    std::string reply;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, bytes);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(
        easy_, CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* sink) {
          static_cast<std::string*>(sink)->append(data, size * count);
          return size * count;
        });
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &reply);
    curl_easy_perform(easy_);
    curl_slist_free_all(headers);
    try {
      return Json::parse(reply).value("head", std::string());
    } catch (const std::exception&) {
      return {};
    }
  }

 private:
  CURL* easy_;
};

void ImportLargeFile(benchmark::State& state) {
  for (auto _ : state) {
    const std::string into = fixture().freshFolder();
    fixture().import(fixture().folder_.path() / "large.bin", into);
    if (fixture().size(into + "/large.bin") != kLargeBytes) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(state.iterations() * kLargeBytes);
}

void CurlLargeFile(benchmark::State& state) {
  PlainPut curl;
  for (auto _ : state) {
    const std::string path = fixture().freshFolder() + "/large.bin";
    std::string head;
    for (std::int64_t offset = 0; offset < kLargeBytes;) {
      const std::int64_t chunk = std::min(
          offset == 0 ? ImportTransfer::kFirstChunk : ImportTransfer::kChunk, kLargeBytes - offset);
      head = curl.put(path, offset, fixture().large_.data() + offset, chunk, head);
      offset += chunk;
    }
    if (fixture().size(path) != kLargeBytes) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(state.iterations() * kLargeBytes);
}

void ImportSmallFiles(benchmark::State& state) {
  for (auto _ : state) {
    const std::string into = fixture().freshFolder();
    fixture().import(fixture().folder_.path() / "small", into);
    if (fixture().size(into + "/small/1999") != kSmallBytes) state.SkipWithError("wrong size");
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

void CurlSmallFiles(benchmark::State& state) {
  PlainPut curl;
  for (auto _ : state) {
    const std::string into = fixture().freshFolder();
    for (int i = 0; i < kSmallFiles; ++i) {
      curl.put(into + "/" + std::to_string(i), 0, fixture().large_.data() + i, kSmallBytes, "");
    }
    if (fixture().size(into + "/1999") != kSmallBytes) state.SkipWithError("wrong size");
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

KESSA_BENCHMARK(ImportLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
KESSA_BENCHMARK(CurlLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
KESSA_BENCHMARK(ImportSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
KESSA_BENCHMARK(CurlSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

void report(RatioReporter& reporter) {
  // Time per byte of the plain PUTs over that of the import.
  reporter.printRatio("curl time over import time, 64 MiB file",
                      "CurlLargeFile/repeats:3/real_time_median",
                      "ImportLargeFile/repeats:3/real_time_median", Aim::atLeast(0.8));
  reporter.printRatio("import time over curl time, 2,000 files of 1 KiB",
                      "ImportSmallFiles/repeats:3/real_time_median",
                      "CurlSmallFiles/repeats:3/real_time_median", Aim::none());
  reporter.printDifference("import overhead per small file in ms",
                           "ImportSmallFiles/repeats:3/real_time_median",
                           "CurlSmallFiles/repeats:3/real_time_median", kSmallFiles, Aim::none());
}

}  // namespace

BenchProgram benchProgram() { return {.report = report}; }

}  // namespace kessa
