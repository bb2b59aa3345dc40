// Installing a release beside the tools a user would run by hand, in the same run: what the
// updater does with a downloaded 100 MiB release archive (the feed's Ed25519 signature, the
// archive's SHA-256, the archive written to its staging file, libarchive's checked unpacking)
// over `sha256sum` and `tar -x` of the same archive.
//
// Workloads (a gzip tar of 64 files of 1.6 MiB, bytes from a fixed seed, made once with tar):
//   UpdaterVerifyUnpack: from the archive in memory, as a download leaves it: verify the feed's
//     signature, hash the archive, write it to a staging file, unpack it into a fresh folder.
//   ToolsVerifyUnpack: `sha256sum` of the archive file, then `tar -xzf` into a fresh folder.
// Each pass checks the last file's size. Each workload runs 3 times, interleaved at random, and
// the ratio compares medians (aim: at most 1.2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "VarnexKessa/app/updates/FeedSignature.h"
#include "VarnexKessa/app/updates/ReleaseArchive.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "platform/FullTransfer.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 64;
constexpr std::size_t kFileBytes = (100 << 20) / kFiles;

class Fixture {
 public:
  Fixture() {
    const fs::path tree = folder_.path() / "tree" / "release";
    fs::create_directories(tree);
    for (int i = 0; i < kFiles; ++i) {
      const Bytes bytes = patternBytes(kFileBytes, 20261217 + i);
      std::ofstream(tree / ("part" + std::to_string(i)), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    archive_ = folder_.path() / "release.tar.gz";
    run("tar -czf '" + archive_.string() + "' -C '" + (folder_.path() / "tree").string() +
        "' release");
    std::ifstream in(archive_, std::ios::binary);
    bytes_ = Bytes(std::istreambuf_iterator<char>(in), {});

    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    Bytes raw(32);
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key, raw.data(), &size);
    keys_.push_back(raw);
    const std::string text = "{\"build\":\"1001\"}";
    manifest_ = Bytes(text.begin(), text.end());
    signature_.resize(64);
    size = signature_.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(context, signature_.data(), &size, manifest_.data(), manifest_.size());
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    digest_ = Sha256::hex(bytes_);
  }

  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) failBenchmark(command.c_str());
  }
  fs::path fresh() { return folder_.path() / ("run" + std::to_string(++runs_)); }
  static bool whole(const fs::path& unpacked) {
    return fs::file_size(unpacked / "release" / ("part" + std::to_string(kFiles - 1))) ==
           kFileBytes;
  }

  BenchFolder folder_;
  fs::path archive_;
  Bytes bytes_;
  std::string digest_;
  std::vector<Bytes> keys_;
  Bytes manifest_;
  Bytes signature_;
  int runs_ = 0;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void UpdaterVerifyUnpack(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const fs::path to = f.fresh();
    fs::create_directories(to / "unpacked");
    if (!varnex::FeedSignature::verify(f.manifest_, f.signature_, f.keys_) ||
        Sha256::hex(f.bytes_) != f.digest_) {
      state.SkipWithError("not verified");
    }
    {
      const UniqueFd fd(
          ::open((to / "release.tar").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      writeAll(fd.get(), f.bytes_, "write the archive");
    }
    varnex::ReleaseArchive::unpack(to / "release.tar", to / "unpacked");
    if (!Fixture::whole(to / "unpacked")) state.SkipWithError("wrong size");
    state.PauseTiming();
    fs::remove_all(to);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fixture().bytes_.size()));
}

void ToolsVerifyUnpack(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const fs::path to = f.fresh();
    fs::create_directories(to);
    Fixture::run("sha256sum '" + f.archive_.string() + "' > /dev/null");
    Fixture::run("tar -xzf '" + f.archive_.string() + "' -C '" + to.string() + "'");
    if (!Fixture::whole(to)) state.SkipWithError("wrong size");
    state.PauseTiming();
    fs::remove_all(to);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fixture().bytes_.size()));
}

BENCHMARK(UpdaterVerifyUnpack)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(ToolsVerifyUnpack)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

void report(RatioReporter& reporter) {
  reporter.printRatio("updater time over sha256sum and tar -x, 100 MiB release",
                      "UpdaterVerifyUnpack/repeats:3/real_time_median",
                      "ToolsVerifyUnpack/repeats:3/real_time_median", Aim::atMost(1.2));
}

}  // namespace

BenchProgram benchProgram() {
  return {.setUp = [] { fixture(); }, .report = report};
}

}  // namespace kessa
