#include "VarnexJournalHost/RequestLoop.h"

#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "KessaCore/drive/MountFrame.h"
#include "platform/Mutex.h"

namespace kessa::journalhost {
namespace {

class Loop {
 public:
  Loop(int input, int output, const MountSlots& slots, const RequestLoop::Answer& answer)
      : input_(input), output_(output), slots_(slots), answer_(answer) {}

  // One thread's turns of reading and answering, until the input ended or failed.
  void serve() {
    // Each thread's body buffer serves every frame it reads, grown once to the largest.
    Bytes buffer;
    for (;;) {
      std::optional<MountRequest> request;
      {
        MutexLock reading(reading_);
        if (ended()) return;
        try {
          const std::optional<ByteView> body = readMountFrame(input_, buffer);
          if (!body) {
            end({});
            return;
          }
          request.emplace(MountRequest::decode(*body));
          slots_.take(*request);
        } catch (...) {
          end(std::current_exception());
          return;
        }
        if (!request->id || request->operation().starts_with("stream")) {
          reply(*request);
          continue;
        }
      }
      reply(*request);
    }
  }

  void rethrow() {
    MutexLock lock(state_);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void reply(const MountRequest& request) {
    MountResponse response = answer_(request);
    slots_.place(request, response);
    response.id = request.id;
    try {
      const Bytes body = response.body();
      MutexLock writing(writing_);
      writeMountFrame(output_, body);
    } catch (...) {
      end(std::current_exception());
    }
  }

  bool ended() {
    MutexLock lock(state_);
    return ended_;
  }
  // No further request is read; `failure`, if any and the first, is what run() throws.
  void end(std::exception_ptr failure) {
    MutexLock lock(state_);
    ended_ = true;
    if (failure && !failure_) failure_ = std::move(failure);
  }

  const int input_;
  const int output_;
  const MountSlots& slots_;
  const RequestLoop::Answer& answer_;
  Mutex reading_;  // held by the thread reading a request, and answering one kept in order
  Mutex writing_;  // held while one reply is written
  Mutex state_;
  bool ended_ GUARDED_BY(state_) = false;
  std::exception_ptr failure_ GUARDED_BY(state_);
};

}  // namespace

void RequestLoop::run(int input, int output, const MountSlots& slots, const Answer& answer,
                      int threads) {
  Loop loop(input, output, slots, answer);
  {
    std::vector<std::jthread> others;
    for (int index = 1; index < threads; ++index) others.emplace_back([&loop] { loop.serve(); });
    loop.serve();
  }
  loop.rethrow();
}

}  // namespace kessa::journalhost
