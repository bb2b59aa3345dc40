// heap-retention-probe keep|default: turns a cache of sixteen 1 MiB buffers over sixteen times,
// with the allocator's retention set by HeapRetention::keep() or left as it comes, and prints
// "faults N" (minor page faults while doing so), then frees a last cache, calls
// HeapRetention::giveBack() and prints "returned N" (resident bytes it gave back). Built without
// sanitizers: their allocator ignores the settings under test.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/HeapRetention.h"

namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 20;
constexpr int kBuffers = 16;
volatile char sink;

// Fills a cache of buffers; each is touched whole, as a range read into it is.
std::vector<char*> fill() {
  std::vector<char*> held;
  for (int i = 0; i < kBuffers; ++i) {
    auto* buffer = static_cast<char*>(std::malloc(kBuffer));
    if (!buffer) std::abort();
    std::memset(buffer, i + 1, kBuffer);
    sink = buffer[kBuffer - 1];
    held.push_back(buffer);
  }
  return held;
}

void release(const std::vector<char*>& held) {
  for (char* buffer : held) std::free(buffer);
}

long faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string mode = argv[1];
  if (mode == "keep") {
    kessa::HeapRetention::keep();
  } else if (mode != "default") {
    return 2;
  }
  // Two turns first, so what the allocator learns from the first frees is in place.
  for (int turn = 0; turn < 2; ++turn) release(fill());
  const long before = faults();
  for (int turn = 0; turn < 16; ++turn) release(fill());
  std::printf("faults %ld\n", faults() - before);

  release(fill());
  const long held = residentBytes();
  kessa::HeapRetention::giveBack();
  std::printf("returned %ld\n", held - residentBytes());
  return 0;
}
