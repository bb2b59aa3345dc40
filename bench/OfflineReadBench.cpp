// Reads from the offline store against the work they cannot avoid, on one kept 16 MiB file and
// one kept folder of 5,000 files, written with a fixed pattern in a temporary support folder.
// Workloads:
// - BlockBaseline: pread of one 4 MiB block and its SHA-256, the least a verified read costs.
// - Fragments: a verified 1 MiB read inside that block through the store (lock, record lookup,
//   search, block check); the ratio against BlockBaseline is the store's overhead.
// - RecordsCold: every record of the identity read, hashed and decoded by a store with an empty
//   metadata cache each time.
// - RecordsWarm: the same through one store whose cache holds the records; the ratio
//   RecordsCold / RecordsWarm is what the metadata cache saves.
// Each workload checks its result (a fragment offset, a record count); the block's first pass of
// each run is digested, and the store and the baseline must have moved the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/offline/OfflineFiles.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "platform/PrivateFiles.h"
#include "platform/Sha256.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1024 * 1024;
const std::string kIdentity(64, 'e');

void writeAll(const UniqueFd& fd, ByteView bytes) {
  if (::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
}

Bytes rawDigest(ByteView bytes) {
  const std::string hex = Sha256::hex(bytes);
  Bytes raw;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    raw.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return raw;
}

FileEntry entryOf(std::string path, std::string inode, std::int64_t size, bool folder = false) {
  FileEntry entry;
  entry.drive = "D1";
  entry.path = std::move(path);
  entry.inode = std::move(inode);
  entry.kind = folder ? "directory" : "file";
  if (!folder) entry.head = "h1";
  entry.size = size;
  entry.modified = 1'700'000'000;
  return entry;
}

// One committed revision of `record`, with `bytes` as the content of each folder in `contents`.
void keep(const OfflineFiles& store, const OfflineRecord& record,
          const std::map<std::string, Bytes>& contents) {
  const fs::path copyFolder = store.folder(kIdentity, record.copy.entry.inode);
  const std::string revision = Uuid::random().text();
  const fs::path revisionFolder = copyFolder / ("copy-" + revision);
  CacheDirectory::privateFolder(revisionFolder);
  for (const auto& [subfolder, bytes] : contents) {
    const fs::path folder = subfolder.empty() ? revisionFolder : revisionFolder / subfolder;
    CacheDirectory::privateFolder(folder);
    writeAll(OfflineFiles::open(folder / "content", true), bytes);
    const UniqueFd hashes = OfflineFiles::open(folder / "hashes", true);
    for (std::size_t start = 0; start < bytes.size(); start += 4 * kMiB) {
      const std::size_t length = std::min<std::size_t>(4 * kMiB, bytes.size() - start);
      writeAll(hashes, rawDigest(ByteView(bytes).subspan(start, length)));
    }
  }
  const std::string encoded = json::write(record.toJson());
  writeAll(OfflineFiles::open(revisionFolder / "record.json", true), bytesOf(encoded));
  PrivateFiles().writeJson(OfflinePointer{revision, Sha256::hex(encoded)},
                           copyFolder / "ready.json", PrivateFiles::Durability::durable);
}

struct Fixture {
  BenchFolder folder;
  fs::path support = folder.path();
  FileEntry big = entryOf("/big.bin", "big", 16 * kMiB);

  Fixture() {
    const OfflineFiles store(support);
    store.locked(kIdentity, [] {});

    Bytes content(static_cast<std::size_t>(big.size));
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31);
    keep(store, OfflineRecord{.copy = {.entry = big, .checksum = Sha256::hex(ByteView(content))}},
         {{"", content}});

    const FileEntry folder = entryOf("/many", "many", 0, true);
    OfflineRecord many{.copy = {.entry = folder, .checksum = "c", .fileCount = 5000},
                       .directories = {OfflineDirectory{folder, {}, {}}},
                       .members = std::map<std::string, FileEntry>{}};
    for (int i = 0; i < 5000; ++i) {
      std::string number = std::to_string(i);
      std::string path = "/many/file-";
      path += number;
      number.insert(0, 1, 'm');
      const FileEntry file = entryOf(std::move(path), std::move(number), 0);
      many.members->emplace(Sha256::hex(file.inode), file);
      many.directories[0].children.push_back(file);
    }
    keep(store, many, {});
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BlockBaseline(benchmark::State& state) {
  const fs::path content =
      fixture().support / "OfflineFiles" / kIdentity / Sha256::hex(std::string_view("big"));
  fs::path file;
  for (const auto& item : fs::directory_iterator(content)) {
    if (item.path().filename().string().starts_with("copy-")) file = item.path() / "content";
  }
  Bytes block(4 * kMiB);
  FirstPass digest(state, "second block by pread");
  for (auto _ : state) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (::pread(fd.get(), block.data(), block.size(), 4 * kMiB) != 4 * kMiB) std::abort();
    benchmark::DoNotOptimize(Sha256::hex(ByteView(block)));
    if (PassDigest* pass = digest.next()) pass->add(block);
  }
}

void Fragments(benchmark::State& state) {
  const OfflineFiles store(fixture().support);
  FirstPass digest(state, "second block");
  for (auto _ : state) {
    const auto fragments = store.fragments(fixture().big, kIdentity, 4 * kMiB + 100, kMiB);
    if (!fragments || fragments->size() != 1 || fragments->front().offset != 4 * kMiB) std::abort();
    if (PassDigest* pass = digest.next()) pass->add(*fragments->front().bytes);
  }
}

void RecordsCold(benchmark::State& state) {
  for (auto _ : state) {
    const OfflineFiles store(fixture().support);
    if (store.records(kIdentity).size() != 2) std::abort();
  }
}

void RecordsWarm(benchmark::State& state) {
  const OfflineFiles store(fixture().support);
  for (auto _ : state) {
    if (store.records(kIdentity).size() != 2) std::abort();
  }
}

BENCHMARK(BlockBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(Fragments)->Unit(benchmark::kMicrosecond);
BENCHMARK(RecordsCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(RecordsWarm)->Unit(benchmark::kMicrosecond);

void report(RatioReporter& reporter) {
  reporter.printRatio("Fragments / BlockBaseline", "Fragments", "BlockBaseline", Aim::none());
  reporter.printRatio("RecordsCold / RecordsWarm", "RecordsCold", "RecordsWarm", Aim::none());
  reporter.requireSameBytes("second block", "second block by pread");
}

}  // namespace

BenchProgram benchProgram() { return {.interleaved = false, .report = report}; }

}  // namespace kessa
