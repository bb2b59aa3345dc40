// What previews cost, against the work they stand in for, on fixtures made with a fixed seed:
// a 6000 × 4000 noise JPEG of at least 20 MiB (once with an embedded 320 × 240 preview, once
// without) and a noise PNG padded to exactly 8 MiB.
// Workloads:
// - JpegLocalInProcess: the whole JPEG decoded from memory, scaled, in this process: the
//   baseline of a file that is on this computer.
// - JpegLocalHelper: the same through the contained helper, its bytes served from memory.
// - JpegRangedEmbedded / JpegRangedFull: the ranged render through the real client and the
//   service double with cold caches (a new client each pass) and the helper, with the embedded
//   preview and without it; counters give the bytes fetched and whether a preview came out.
// - PngWholeInProcess / PngWholeHelper: the 8 MiB PNG rendered whole; the ratio is the cost of
//   the process boundary (aim at most 1.15).
// - MemoryHitBusy: a memory hit while both render slots hold stuck renders (aim below 1 ms);
//   under the strict order a hit would wait for a slot, at least as long as a ranged render,
//   which JpegRangedFull shows beside it.
// - MovieLocalInProcess: the first frame of a 50 MiB noise movie (1280 × 720, mpeg4, index at
//   the end) decoded whole from memory through the same restricted decoder: the movie baseline.
// - MovieRanged{Front,End}/{0,20}: the same movie with its index at the front or the end,
//   rendered from 64 KiB ranges through the real client, the service double (with 0 or 20 ms
//   injected before every content request) and the helper; counters give the reads and the
//   bytes fetched (aims: at most 2 MiB; at 0 ms at most 3 × the baseline).
// Each workload checks its result (a preview's size, or none where none is due).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VarnexKessa/previews/HelperDecoder.h"
#include "VarnexKessa/previews/InProcessDecoder.h"
#include "VarnexKessa/previews/MovieFrameDecoder.h"
#include "VarnexKessa/previews/ThumbnailPipeline.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "tests/VarnexKessa/previews/GatedDecoder.h"
#include "tests/VarnexKessa/previews/MovieFixtures.h"
#include "tests/VarnexKessa/previews/PreviewFixtures.h"
#include "tests/service/Fault.h"
#include "tests/service/FaultPlan.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

using varnex::PreviewRender;
using varnex::RangeThumbnailSource;

constexpr std::int64_t kMiB = 1024 * 1024;

struct Fixture {
  Bytes jpegEmbedded;
  Bytes jpegPlain;
  Bytes png;
  testing::ServiceHarness harness;
  std::string drive = harness.service().model().addDrive("Photos");
  FileEntry embeddedEntry;
  FileEntry plainEntry;
  Bytes movieFront;
  Bytes movieEnd;
  // The movies on a service that answers at once and on one that waits 20 ms per content read.
  testing::ServiceHarness fastService;
  testing::ServiceHarness slowService;
  std::string fastDrive = fastService.service().model().addDrive("Movies");
  std::string slowDrive = slowService.service().model().addDrive("Movies");
  FileEntry movieEntries[2][2];  // [slow][index at the end]
  varnex::InProcessDecoder inProcess;
  varnex::HelperDecoder helper{varnex::HelperDecoder::Options{.program = KESSA_THUMBNAILER}};
};

Fixture* fixture_ = nullptr;
Fixture& fixture() { return *fixture_; }

Bytes paddedTo(Bytes bytes, std::size_t size) {
  if (bytes.size() < size) bytes.resize(size, 0);
  return bytes;
}

void setUp() {
  fixture_ = new Fixture();
  const QImage picture = varnex::testing::noise(6000, 4000, 11);
  fixture().jpegEmbedded = paddedTo(varnex::testing::exifJpeg(picture, 1, QSize(320, 240), 97),
                                    static_cast<std::size_t>(20 * kMiB));
  fixture().jpegPlain = paddedTo(varnex::testing::exifJpeg(picture, 1, std::nullopt, 97),
                                 static_cast<std::size_t>(20 * kMiB));
  const Bytes plainPng = varnex::testing::encoded(varnex::testing::noise(1600, 1700, 5), "png");
  if (plainPng.size() + 12 > static_cast<std::size_t>(8 * kMiB))
    failBenchmark("the PNG is too big");
  fixture().png =
      varnex::testing::withChunk(plainPng, "vkPd", Bytes(8 * kMiB - plainPng.size() - 12, 0));
  fixture().embeddedEntry = FileEntry::fromJson(fixture().harness.service().model().addFile(
      fixture().drive, "/embedded.jpg", fixture().jpegEmbedded));
  fixture().plainEntry = FileEntry::fromJson(fixture().harness.service().model().addFile(
      fixture().drive, "/plain.jpg", fixture().jpegPlain));
  for (bool front : {true, false}) {
    (front ? fixture().movieFront : fixture().movieEnd) =
        varnex::testing::movie({.width = 1280,
                                .height = 720,
                                .seconds = 6.2,
                                .indexAtFront = front,
                                .quality = 1,
                                .noise = true});
  }
  if (fixture().movieEnd.size() < static_cast<std::size_t>(50 * kMiB)) {
    failBenchmark("the movie is too small");
  }
  fixture().slowService.service().inject(
      testing::FaultPlan::kContentRead,
      testing::Fault::delay(0.02).repeated(testing::Fault::kEveryTime));
  for (int slow : {0, 1}) {
    testing::ServiceHarness& service = slow ? fixture().slowService : fixture().fastService;
    const std::string& drive = slow ? fixture().slowDrive : fixture().fastDrive;
    for (int end : {0, 1}) {
      fixture().movieEntries[slow][end] = FileEntry::fromJson(service.service().model().addFile(
          drive, end ? "/end.mp4" : "/front.mp4", end ? fixture().movieEnd : fixture().movieFront));
    }
  }
}

void tearDown() {
  delete fixture_;
  fixture_ = nullptr;
}

void expectSize(const std::optional<QImage>& image, QSize size, const char* what) {
  if (!image || image->size() != size) failBenchmark(std::string(what) + ": wrong preview");
}

const varnex::PreviewType kJpeg = *varnex::PreviewTypes::lookup("jpg");

void JpegLocalInProcess(benchmark::State& state) {
  for (auto _ : state) {
    expectSize(fixture().inProcess.decode(fixture().jpegPlain, kJpeg, "jpg", 60, {}),
               QSize(440, 293), "in process");
  }
}

void JpegLocalHelper(benchmark::State& state) {
  const Bytes& file = fixture().jpegPlain;
  for (auto _ : state) {
    // A source over memory with the whole file as its budget: only the process boundary differs.
    RangeThumbnailSource source(
        static_cast<std::int64_t>(file.size()), static_cast<std::int64_t>(file.size()),
        Clock::system().monotonicSeconds() + 60,
        [&](std::int64_t offset, std::int64_t length, std::stop_token) {
          return Bytes(file.begin() + offset, file.begin() + offset + length);
        });
    expectSize(fixture().helper.decodeRanged(source, kJpeg, "jpg", 60, {}), QSize(440, 293),
               "through the helper");
  }
}

void ranged(benchmark::State& state, const FileEntry& entry, std::optional<QSize> expected) {
  const PreviewRender render(fixture().helper);
  std::int64_t fetched = 0;
  bool previewed = false;
  for (auto _ : state) {
    state.PauseTiming();
    const std::unique_ptr<KessaClient> client = fixture().harness.client();
    std::atomic<std::int64_t> bytes = 0;
    state.ResumeTiming();
    const std::optional<QImage> image = render.renderRanges(
        entry.size, "jpg", [&](std::int64_t offset, std::int64_t length, std::stop_token stop) {
          bytes += length;
          return client->read(entry, offset, length, stop);
        });
    if (expected) {
      expectSize(image, *expected, "ranged");
    } else if (image) {
      failBenchmark("a preview from ranges that could not make one");
    }
    fetched = bytes;
    previewed = image.has_value();
  }
  state.counters["bytes_fetched"] = static_cast<double>(fetched);
  state.counters["preview"] = previewed ? 1 : 0;
}

void JpegRangedEmbedded(benchmark::State& state) {
  ranged(state, fixture().embeddedEntry, QSize(320, 240));
}

void JpegRangedFull(benchmark::State& state) { ranged(state, fixture().plainEntry, std::nullopt); }

void pngWhole(benchmark::State& state, varnex::PreviewDecoder& decoder) {
  const PreviewRender render(decoder);
  for (auto _ : state) expectSize(render.render(fixture().png, "png"), QSize(414, 440), "PNG");
}

void PngWholeInProcess(benchmark::State& state) { pngWhole(state, fixture().inProcess); }
void PngWholeHelper(benchmark::State& state) { pngWhole(state, fixture().helper); }

void MemoryHitBusy(benchmark::State& state) {
  varnex::testing::GatedDecoder gated(true);
  const PreviewRender render(gated);
  varnex::ThumbnailPipeline pipeline(render);
  const auto request = [](std::string key) {
    varnex::ThumbnailRequest r;
    r.key = std::move(key);
    r.fileExtension = "png";
    r.load = [](std::stop_token) { return std::optional<Bytes>(bytesOf("picture")); };
    return r;
  };
  gated.open();
  if (!pipeline.image(request("kept"))) failBenchmark("no preview to keep");
  std::stop_source stop;
  std::vector<std::jthread> stuck;
  for (const char* key : {"stuck one", "stuck two"}) {
    stuck.emplace_back([&, key] { pipeline.image(request(key), stop.get_token()); });
  }
  while (gated.waiting() < 2) std::this_thread::yield();
  for (auto _ : state) expectSize(pipeline.image(request("kept")), QSize(10, 10), "memory hit");
  stop.request_stop();
}

void MovieLocalInProcess(benchmark::State& state) {
  const Bytes& movie = fixture().movieEnd;
  for (auto _ : state) {
    QBuffer buffer;
    // Over the bytes without a copy, as the whole-content render reads them.
    buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(movie.data()),
                                           static_cast<qsizetype>(movie.size())));
    buffer.open(QIODevice::ReadOnly);
    expectSize(varnex::MovieFrameDecoder::firstFrame(
                   buffer, std::chrono::steady_clock::now() + std::chrono::seconds(60)),
               QSize(440, 248), "movie in process");
  }
}

void movieRanged(benchmark::State& state, bool end) {
  const bool slow = state.range(0) > 0;
  testing::ServiceHarness& service = slow ? fixture().slowService : fixture().fastService;
  const FileEntry& entry = fixture().movieEntries[slow][end];
  const PreviewRender render(fixture().helper);
  std::int64_t fetched = 0, reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::unique_ptr<KessaClient> client = service.client();
    std::atomic<std::int64_t> bytes = 0, count = 0;
    state.ResumeTiming();
    expectSize(
        render.renderRanges(entry.size, "mp4",
                            [&](std::int64_t offset, std::int64_t length, std::stop_token stop) {
                              bytes += length;
                              ++count;
                              return client->read(entry, offset, length, stop);
                            }),
        QSize(440, 248), "movie from ranges");
    fetched = bytes;
    reads = count;
  }
  if (fetched > 2 * kMiB) failBenchmark("a movie preview fetched more than 2 MiB");
  state.counters["bytes_fetched"] = static_cast<double>(fetched);
  state.counters["reads"] = static_cast<double>(reads);
}

void MovieRangedFront(benchmark::State& state) { movieRanged(state, false); }
void MovieRangedEnd(benchmark::State& state) { movieRanged(state, true); }

BENCHMARK(JpegLocalInProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(JpegLocalHelper)->Unit(benchmark::kMicrosecond);
BENCHMARK(JpegRangedEmbedded)->Unit(benchmark::kMicrosecond);
BENCHMARK(JpegRangedFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(PngWholeInProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(PngWholeHelper)->Unit(benchmark::kMicrosecond);
BENCHMARK(MemoryHitBusy)->Unit(benchmark::kMicrosecond);
BENCHMARK(MovieLocalInProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(MovieRangedFront)->Arg(0)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(MovieRangedEnd)->Arg(0)->Arg(20)->Unit(benchmark::kMicrosecond);

void report(RatioReporter& reporter) {
  reporter.printRatio("JpegLocalHelper / JpegLocalInProcess", "JpegLocalHelper",
                      "JpegLocalInProcess", Aim::none());
  reporter.printRatio("JpegRangedEmbedded / JpegLocalInProcess", "JpegRangedEmbedded",
                      "JpegLocalInProcess", Aim::none());
  reporter.printRatio("JpegRangedFull / JpegLocalInProcess", "JpegRangedFull", "JpegLocalInProcess",
                      Aim::none());
  reporter.printRatio("PngWholeHelper / PngWholeInProcess", "PngWholeHelper", "PngWholeInProcess",
                      Aim::atMost(1.15));
  reporter.printRatio("MemoryHitBusy / JpegRangedFull (the wait a hit would have in slot order)",
                      "MemoryHitBusy", "JpegRangedFull", Aim::none());
  reporter.printTime("MemoryHitBusy time (ms)", "MemoryHitBusy", 1e3, Aim::atMost(1));
  for (const char* name : {"MovieRangedFront/0", "MovieRangedEnd/0"}) {
    reporter.printRatio(std::string(name) + " / MovieLocalInProcess", name, "MovieLocalInProcess",
                        Aim::atMost(3));
  }
  for (const char* name : {"MovieRangedFront/20", "MovieRangedEnd/20"}) {
    reporter.printRatio(std::string(name) + " / MovieLocalInProcess", name, "MovieLocalInProcess",
                        Aim::none());
  }
}

}  // namespace

BenchProgram benchProgram() {
  return {.interleaved = false, .setUp = setUp, .report = report, .tearDown = tearDown};
}

}  // namespace kessa
