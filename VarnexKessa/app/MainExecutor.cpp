#include "VarnexKessa/app/MainExecutor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Mutex.h"

namespace varnex {
namespace {

// The threads of the main executors alive, one entry per executor. Never destroyed, since an
// executor may go during the program's exit.
struct MainThreads {
  kessa::Mutex mutex;
  std::vector<std::thread::id> threads GUARDED_BY(mutex);
};

MainThreads& mainThreads() {
  static auto* threads = new MainThreads;
  return *threads;
}

}  // namespace

MainExecutor::MainExecutor() {
  MainThreads& all = mainThreads();
  kessa::MutexLock lock(all.mutex);
  all.threads.push_back(thread_);
}

MainExecutor::~MainExecutor() {
  MainThreads& all = mainThreads();
  kessa::MutexLock lock(all.mutex);
  all.threads.erase(std::find(all.threads.begin(), all.threads.end(), thread_));
}

bool MainExecutor::onAMainThread() {
  MainThreads& all = mainThreads();
  kessa::MutexLock lock(all.mutex);
  return all.threads.empty() || std::find(all.threads.begin(), all.threads.end(),
                                          std::this_thread::get_id()) != all.threads.end();
}

void MainExecutor::failOffMainThread(const char* what) {
  std::fprintf(stderr, "%s: called off the main thread\n", what);
  std::abort();
}

}  // namespace varnex
