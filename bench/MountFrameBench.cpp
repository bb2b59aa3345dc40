// Exchanges of the mount channel through its frame writer and reader over one pipe, beside writing
// and reading the same raw bytes over the same pipe, in the same run.
//
// Workloads (one pipe of 1 MiB capacity for all of them; a writer thread per iteration, the timed
// thread reads):
//   StatFrames and RawStatFrames: 1000 exchanges per iteration. The writer encodes a "stat"
//     request and writes its frame, then encodes the reply of one entry (MountResponse) and
//     writes its frame; the reader reads both frames, decodes the request (MountRequest) and the
//     reply's entry (FileEntry). The baseline writes and reads the same request and reply bodies,
//     made once beforehand, with plain write and read.
//   ReadFrames and RawReadFrames: 16 exchanges per iteration of a "read" request and its reply of
//     1 MiB of bytes from a fixed seed, in base64 inside JSON; the reader decodes the reply as the
//     mount helper does (BridgeResponse). The baseline writes and reads the request body and the
//     1 MiB of raw bytes.
// The first iteration of each run digests what the reader got, timer paused: the reply's entry
// encoded again, or the decoded bytes, beside the baseline's raw bodies and bytes; a workload and
// its baseline must move the same bytes. Each workload runs 3 times, interleaved at random with
// the others; the ratios compare medians as rates (above 1: the frames are faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "KessaCore/drive/MountFrame.h"
#include "KessaCore/drive/MountRequest.h"
#include "KessaCore/drive/MountResponse.h"
#include "KessaCore/records/FileEntry.h"
#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"
#include "native-smb/mount/BridgeMessages.h"
#include "platform/FullTransfer.h"
#include "platform/Json.h"
#include "platform/UniqueFd.h"

namespace kessa {
namespace {

constexpr int kStatExchanges = 1000;
constexpr int kReadExchanges = 16;
constexpr std::size_t kReadBytes = std::size_t{1} << 20;
constexpr int kPipeCapacity = 1 << 20;

FileEntry statEntry() {
  FileEntry entry;
  entry.drive = "b7f0c1d2-4a5e-4f60-9a7b-8c9d0e1f2a3b";
  entry.path = "/Projects/Report/figures/chart-2026.png";
  entry.inode = "9f86d081884c7d659a2feaa0c55ad015";
  entry.kind = "file";
  entry.head = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";
  entry.size = 48213;
  entry.modified = 1781234567.25;
  entry.mode = 0644;
  entry.xattrs = R"({"user.note":"a2Vzc2E="})";
  return entry;
}

Bytes statRequest() {
  return bytesOf(json::write(Json{{"operation", "stat"}, {"path", statEntry().path}}));
}

Bytes readRequest() {
  return bytesOf(json::write(Json{
      {"operation", "read"}, {"inode", statEntry().inode}, {"offset", 0}, {"length", kReadBytes}}));
}

// The one pipe every workload uses, and the bytes the reads carry.
class Fixture {
 public:
  Fixture() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) failBenchmark("pipe");
    reader_.reset(ends[0]);
    writer_.reset(ends[1]);
    if (::fcntl(writer_.get(), F_SETPIPE_SZ, kPipeCapacity) < 0) failBenchmark("pipe capacity");
    data_ = patternBytes(kReadBytes, 20261217);
  }

  int reader() const { return reader_.get(); }
  int writer() const { return writer_.get(); }
  const Bytes& data() const { return data_; }

 private:
  UniqueFd reader_;
  UniqueFd writer_;
  Bytes data_;
};

Fixture& fixture() {
  static Fixture fixture;
  return fixture;
}

// The baseline's raw transfers: the same system calls without any framing.
void writeRaw(int fd, ByteView bytes) { writeAll(fd, bytes, "raw write"); }

void readRaw(int fd, Bytes& into) {
  if (readFully(fd, into, "raw read") < into.size()) failBenchmark("raw read");
}

// The next frame's body, read as the journal host reads its requests (into one buffer kept from
// frame to frame), valid until the next frame.
ByteView nextFrame() {
  static Bytes buffer;
  const std::optional<ByteView> body = readMountFrame(fixture().reader(), buffer);
  if (!body) failBenchmark("channel ended");
  return *body;
}

void StatFrames(benchmark::State& state) {
  const FileEntry entry = statEntry();
  FirstPass digest(state, "stat replies");
  for (auto _ : state) {
    PassDigest* pass = digest.next();
    std::jthread writer([&entry] {
      for (int exchange = 0; exchange < kStatExchanges; ++exchange) {
        writeMountFrame(fixture().writer(), statRequest());
        MountResponse reply;
        reply.entry = entry;
        writeMountFrame(fixture().writer(), reply.body());
      }
    });
    int answered = 0;
    for (int exchange = 0; exchange < kStatExchanges; ++exchange) {
      const MountRequest request = MountRequest::decode(nextFrame());
      const FileEntry got = FileEntry::fromJson(json::parse(nextFrame())["entry"]);
      if (request.path == got.path) ++answered;
      if (pass) {
        MountResponse again;
        again.entry = got;
        pass->add(statRequest());
        pass->add(again.body());
      }
    }
    writer.join();
    if (answered != kStatExchanges) state.SkipWithError("wrong entries");
  }
  state.SetItemsProcessed(state.iterations() * kStatExchanges);
}

void RawStatFrames(benchmark::State& state) {
  const Bytes request = statRequest();
  MountResponse reply;
  reply.entry = statEntry();
  const Bytes body = reply.body();
  Bytes gotRequest(request.size());
  Bytes gotBody(body.size());
  FirstPass digest(state, "raw stat replies");
  for (auto _ : state) {
    PassDigest* pass = digest.next();
    std::jthread writer([&] {
      for (int exchange = 0; exchange < kStatExchanges; ++exchange) {
        writeRaw(fixture().writer(), request);
        writeRaw(fixture().writer(), body);
      }
    });
    for (int exchange = 0; exchange < kStatExchanges; ++exchange) {
      readRaw(fixture().reader(), gotRequest);
      readRaw(fixture().reader(), gotBody);
      if (pass) {
        pass->add(gotRequest);
        pass->add(gotBody);
      }
    }
    writer.join();
    benchmark::DoNotOptimize(gotBody.data());
  }
  state.SetItemsProcessed(state.iterations() * kStatExchanges);
}

void ReadFrames(benchmark::State& state) {
  FirstPass digest(state, "read replies");
  for (auto _ : state) {
    PassDigest* pass = digest.next();
    std::jthread writer([] {
      for (int exchange = 0; exchange < kReadExchanges; ++exchange) {
        writeMountFrame(fixture().writer(), readRequest());
        MountResponse reply;
        reply.bytes = fixture().data();
        writeMountFrame(fixture().writer(), reply.body());
      }
    });
    std::size_t total = 0;
    for (int exchange = 0; exchange < kReadExchanges; ++exchange) {
      const MountRequest request = MountRequest::decode(nextFrame());
      // Read as the mount helper reads its replies.
      const Bytes bytes = nativemount::BridgeResponse::decode(nextFrame()).bytes;
      if (request.length != static_cast<std::int64_t>(bytes.size())) break;
      total += bytes.size();
      if (pass) {
        pass->add(readRequest());
        pass->add(bytes);
      }
    }
    writer.join();
    if (total != kReadExchanges * kReadBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kReadExchanges * kReadBytes);
}

void RawReadFrames(benchmark::State& state) {
  const Bytes request = readRequest();
  Bytes gotRequest(request.size());
  Bytes got(kReadBytes);
  FirstPass digest(state, "raw read replies");
  for (auto _ : state) {
    PassDigest* pass = digest.next();
    std::jthread writer([&request] {
      for (int exchange = 0; exchange < kReadExchanges; ++exchange) {
        writeRaw(fixture().writer(), request);
        writeRaw(fixture().writer(), fixture().data());
      }
    });
    for (int exchange = 0; exchange < kReadExchanges; ++exchange) {
      readRaw(fixture().reader(), gotRequest);
      readRaw(fixture().reader(), got);
      if (pass) {
        pass->add(gotRequest);
        pass->add(got);
      }
    }
    writer.join();
    benchmark::DoNotOptimize(got.data());
  }
  state.SetBytesProcessed(state.iterations() * kReadExchanges * kReadBytes);
}

constexpr int kRepetitions = 3;

BENCHMARK(StatFrames)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(RawStatFrames)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(ReadFrames)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(RawReadFrames)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void prepare() { fixture(); }

void report(RatioReporter& reporter) {
  // Time of the baseline over time of the frames: the frames' rate as a share of the baseline's.
  reporter.printRatio("stat exchange rate by frames / raw bytes over the same pipe",
                      "RawStatFrames/min_time:0.300/repeats:3/real_time_median",
                      "StatFrames/min_time:0.300/repeats:3/real_time_median", Aim::none());
  reporter.printRatio("1 MiB read exchange rate by frames / raw bytes over the same pipe",
                      "RawReadFrames/min_time:0.300/repeats:3/real_time_median",
                      "ReadFrames/min_time:0.300/repeats:3/real_time_median", Aim::atLeast(0.5));
  reporter.requireSameBytes("stat replies", "raw stat replies");
  reporter.requireSameBytes("read replies", "raw read replies");
}

}  // namespace

BenchProgram benchProgram() { return {.setUp = prepare, .report = report}; }

}  // namespace kessa
