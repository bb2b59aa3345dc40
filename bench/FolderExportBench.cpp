// Folder export from the service double beside plain libcurl GETs writing the same files, in the
// same run: what the export adds (two listings of the tree, a hidden folder, one file export
// stage per file with its metadata and fsync, folder metadata, one publishing rename) over bare
// downloads into files.
//
// The export copies one file at a time, each flushed before its rename: on a disk under load
// that flush is most of a small file's time.
//
// Workloads (service double on 127.0.0.1, bytes from a fixed seed):
//   ExportLargeFile and CurlLargeFile: a folder holding one 256 MiB file; the export reads it
//     through the client in 4 MiB ranges, three at a time; curl GETs it whole into a file.
//   ExportSmallFiles and CurlSmallFiles: a folder of 2,000 files of 1 KiB; curl sends one GET
//     per file and writes each into a new file. The per-file overhead is printed.
// Each iteration checks the exported size. Each workload runs 3 times, interleaved at random
// with the others, and the ratios compare medians.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/transfers/FolderExport.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "tests/service/TestService.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kLargeBytes = 256 << 20;
constexpr int kSmallFiles = 2000;
constexpr std::int64_t kSmallBytes = 1024;

class Fixture {
 public:
  Fixture() {
    drive_ = service_.model().addDrive("Bench");
    const Bytes large = patternBytes(kLargeBytes, 20261217);
    service_.model().addFolder(drive_, "/large");
    service_.model().addFile(drive_, "/large/large.bin", large);
    service_.model().addFolder(drive_, "/small");
    for (int i = 0; i < kSmallFiles; ++i) {
      service_.model().addFile(drive_, "/small/" + std::to_string(i),
                               ByteView(large.data() + i, kSmallBytes));
    }
    client_ = std::make_unique<KessaClient>(service_.url(), service_.token(), std::nullopt,
                                            std::nullopt, std::nullopt);
    large_ = client_->files(drive_, "/large", "", false).at(0);
    small_ = client_->files(drive_, "/small", "", false);
  }

  // A new local destination for one iteration.
  fs::path freshDestination() { return folder_.path() / ("run" + std::to_string(++runs_)); }
  FileEntry folder(const std::string& path) {
    for (const FileEntry& entry : client_->files(drive_, "/", "", false)) {
      if (entry.path == path) return entry;
    }
    throw std::runtime_error("no folder " + path);
  }
  void exportFolder(const std::string& path, const fs::path& to) {
    FolderExport::save(
        folder(path), to,
        [this](const std::string& listed, std::stop_token stop) {
          return client_->files(drive_, listed, "", false, stop);
        },
        [this](const FileEntry& file, const fs::path& local, const FileExportObserver& progress,
               std::stop_token stop) {
          client_->download(file, local, progress, stop, FileExportStage::FolderSync::byCaller);
        },
        {});
  }

  testing::TestService service_;
  std::string drive_;
  BenchFolder folder_;
  std::unique_ptr<KessaClient> client_;
  FileEntry large_;  // what curl reads, as the service lists it
  std::vector<FileEntry> small_;
  int runs_ = 0;
};

Fixture& fixture() {
  static Fixture fixture;
  return fixture;
}

// One reused easy handle sending GET "v1/content" of a whole file into a local file.
class PlainGet {
 public:
  PlainGet() : easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        easy_, CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* sink) {
          return std::fwrite(data, size, count, static_cast<std::FILE*>(sink)) * size;
        });
  }
  ~PlainGet() { curl_easy_cleanup(easy_); }

  void get(const FileEntry& file, const fs::path& to) {
    char* drive = curl_easy_escape(easy_, file.drive.c_str(), 0);
    char* inode = curl_easy_escape(easy_, file.inode.c_str(), 0);
    char* version = curl_easy_escape(easy_, file.head.value_or("").c_str(), 0);
    const std::string url = fixture().service_.url() + "/v1/content?drive=" + drive +
                            "&inode=" + inode + "&version=" + version +
                            "&offset=0&length=" + std::to_string(file.size);
    curl_free(drive);
    curl_free(inode);
    curl_free(version);
    curl_slist* headers =
        curl_slist_append(nullptr, ("Authorization: Bearer " + fixture().service_.token()).c_str());
    std::FILE* local = std::fopen(to.c_str(), "wb");
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, local);
    curl_easy_perform(easy_);
    std::fclose(local);
    curl_slist_free_all(headers);
  }

 private:
  CURL* easy_;
};

void ExportLargeFile(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path to = fixture().freshDestination();
    fixture().exportFolder("/large", to);
    if (static_cast<std::int64_t>(fs::file_size(to / "large.bin")) != kLargeBytes) {
      state.SkipWithError("wrong size");
    }
    fs::remove_all(to);
  }
  state.SetBytesProcessed(state.iterations() * kLargeBytes);
}

void CurlLargeFile(benchmark::State& state) {
  PlainGet curl;
  for (auto _ : state) {
    const fs::path to = fixture().freshDestination();
    fs::create_directory(to);
    curl.get(fixture().large_, to / "large.bin");
    if (static_cast<std::int64_t>(fs::file_size(to / "large.bin")) != kLargeBytes) {
      state.SkipWithError("wrong size");
    }
    fs::remove_all(to);
  }
  state.SetBytesProcessed(state.iterations() * kLargeBytes);
}

void ExportSmallFiles(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path to = fixture().freshDestination();
    fixture().exportFolder("/small", to);
    if (static_cast<std::int64_t>(fs::file_size(to / "1999")) != kSmallBytes) {
      state.SkipWithError("wrong size");
    }
    fs::remove_all(to);
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

void CurlSmallFiles(benchmark::State& state) {
  PlainGet curl;
  for (auto _ : state) {
    const fs::path to = fixture().freshDestination();
    fs::create_directory(to);
    for (const FileEntry& file : fixture().small_)
      curl.get(file, to / fs::path(file.path).filename());
    if (static_cast<std::int64_t>(fs::file_size(to / "1999")) != kSmallBytes) {
      state.SkipWithError("wrong size");
    }
    fs::remove_all(to);
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

BENCHMARK(ExportLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(CurlLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(ExportSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(CurlSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

void report(RatioReporter& reporter) {
  reporter.printRatio("curl time over export time, 256 MiB file",
                      "CurlLargeFile/repeats:3/real_time_median",
                      "ExportLargeFile/repeats:3/real_time_median", Aim::atLeast(0.8));
  reporter.printRatio("curl time over export time, 2,000 files of 1 KiB",
                      "CurlSmallFiles/repeats:3/real_time_median",
                      "ExportSmallFiles/repeats:3/real_time_median", Aim::atLeast(0.3));
  reporter.printDifference("export overhead per small file in ms",
                           "ExportSmallFiles/repeats:3/real_time_median",
                           "CurlSmallFiles/repeats:3/real_time_median", kSmallFiles, Aim::none());
}

}  // namespace

// The fixture (its files and the service double) is made before any workload is timed.
BenchProgram benchProgram() {
  return {.setUp = [] { fixture(); }, .report = report};
}

}  // namespace kessa
