// A task of the main thread written as a C++20 coroutine: a function returning MainTask runs on a
// main executor, and each co_await hands slow work elsewhere and resumes on the main thread.
//
//   co_await offMain(fn)       runs fn(std::stop_token) on a thread of a TaskGroup and gives its
//                              result (or throws its exception) back on the main thread
//   co_await sleepFor(s)       waits s seconds of the executor's clock; ends early, without error,
//                              when the task is cancelled
//   co_await sleepOrCancel(s)  the same, but a cancellation throws kessa::Cancelled
//   co_await stopRequested()  whether this task has been asked to stop, without suspending
//   co_await join(task)        runs another task to its end on the same executor and group and
//                              gives back its exception; cancelling or abandoning this task does
//                              the same to the joined one
//   co_await awaitEnd(task)    waits for a task started elsewhere to end (returned, thrown or
//                              abandoned), without taking it over or giving back its exception
//
// The handle owns the task: destroying it (or calling cancel()) asks the task to stop, which the
// work of offMain sees through its token. A handle destroyed before the task ended also abandons
// the task: at its next resumption its frame is destroyed without running any more of its body,
// so a task may use the object that owns its handle after every co_await. The handle and the body
// belong to the main thread; the executor and the group must outlive every task started on them
// (destroy the group first: it waits for the work still running).
//
//   created --start()--> running (on the executor) --co_await--> suspended --> running ... --> done
//   any --handle destroyed--> abandoned: the frame goes at the next resumption
#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "VarnexKessa/app/MainExecutor.h"
#include "platform/TaskGroup.h"

namespace varnex {

class MainTask;

namespace detail {

// What a task and its awaits share; the flags are read and written on the main thread only.
struct TaskState {
  MainExecutor* executor = nullptr;
  kessa::TaskGroup* workers = nullptr;
  std::stop_source stop;
  bool abandoned = false;
  bool done = false;
  std::exception_ptr failure;
  // Called once when the body ends, on the main thread (a task joining this one resumes).
  std::function<void()> onDone;
  // Called once when the task is abandoned before it ended (a joined task is abandoned too).
  std::function<void()> onAbandon;
};

// Marks the task abandoned and asks it to stop, unless it ended already.
void abandonState(TaskState& state);

class Join;
class End;

// Resumes the task on the main thread, or destroys its frame when the task was abandoned.
void resumeOnMain(std::coroutine_handle<> handle, std::shared_ptr<TaskState> state);

// The wake-up of a suspended task that several events race to give (a timer and a stop, a joined
// task's end and this task's abandonment): the first call of any copy resumes the task on the
// main thread; later calls, and calls once the task's state is gone, do nothing. Any thread.
class ResumeOnce {
 public:
  ResumeOnce(std::coroutine_handle<> handle, const std::shared_ptr<TaskState>& state)
      : handle_(handle), state_(state), fired_(std::make_shared<std::atomic<bool>>(false)) {}
  void operator()() const;

 private:
  std::coroutine_handle<> handle_;
  // Weak: the state holds the callbacks that hold this.
  std::weak_ptr<TaskState> state_;
  std::shared_ptr<std::atomic<bool>> fired_;
};

// What the awaiters that always suspend share: each hands its task's handle and state to its own
// suspend().
template <class Awaiter>
class Suspending {
 public:
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> handle) {
    static_cast<Awaiter*>(this)->suspend(handle, handle.promise().state);
  }
};

}  // namespace detail

class MainTask {
 public:
  struct promise_type {
    std::shared_ptr<detail::TaskState> state = std::make_shared<detail::TaskState>();

    MainTask get_return_object() {
      return MainTask(std::coroutine_handle<promise_type>::from_promise(*this), state);
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    // The frame goes by itself once the body ends.
    std::suspend_never final_suspend() noexcept {
      state->done = true;
      if (auto done = std::exchange(state->onDone, {})) done();
      return {};
    }
    void return_void() {}
    void unhandled_exception() { state->failure = std::current_exception(); }
  };

  MainTask() = default;
  MainTask(MainTask&& other) noexcept
      : handle_(std::exchange(other.handle_, {})), state_(std::move(other.state_)) {}
  MainTask& operator=(MainTask&& other) noexcept;
  MainTask(const MainTask&) = delete;
  MainTask& operator=(const MainTask&) = delete;
  ~MainTask() { abandon(); }

  // Schedules the body on `executor`, its offMain work on `workers`. At most once per task.
  void start(MainExecutor& executor, kessa::TaskGroup& workers);
  // Asks the task to stop: its offMain work sees the request, its sleeps end.
  void cancel();
  // True once the body has ended (returned or thrown).
  bool done() const { return state_ && state_->done; }
  // The exception the body ended with; none while it runs or after a return.
  std::exception_ptr failure() const { return state_ ? state_->failure : nullptr; }

 private:
  friend class detail::Join;
  friend class detail::End;

  MainTask(std::coroutine_handle<promise_type> handle, std::shared_ptr<detail::TaskState> state)
      : handle_(handle), state_(std::move(state)) {}
  void abandon();

  std::coroutine_handle<promise_type> handle_;  // until start(): the frame not yet scheduled
  std::shared_ptr<detail::TaskState> state_;
};

namespace detail {

template <class Result>
struct Outcome {
  std::optional<Result> value;
  Result take() { return std::move(*value); }
};
template <>
struct Outcome<void> {
  void take() {}
};

template <class Fn>
class OffMain {
 public:
  using Result = std::invoke_result_t<Fn&, std::stop_token>;

  explicit OffMain(Fn fn) : fn_(std::move(fn)) {}

  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> handle) {
    std::shared_ptr<TaskState> state = handle.promise().state;
    try {
      state->workers->start([this, handle, state](std::stop_token group) {
        // The work stops when the task is cancelled or when the group closes.
        std::stop_source both;
        std::stop_callback byTask(state->stop.get_token(), [&] { both.request_stop(); });
        std::stop_callback byGroup(group, [&] { both.request_stop(); });
        try {
          if constexpr (std::is_void_v<Result>) {
            fn_(both.get_token());
          } else {
            outcome_.value.emplace(fn_(both.get_token()));
          }
        } catch (...) {
          failure_ = std::current_exception();
        }
        resumeOnMain(handle, state);
      });
    } catch (...) {
      failure_ = std::current_exception();
      return false;
    }
    return true;
  }
  Result await_resume() {
    if (failure_) std::rethrow_exception(failure_);
    return outcome_.take();
  }

 private:
  Fn fn_;
  Outcome<Result> outcome_;
  std::exception_ptr failure_;
};

class Sleep : public Suspending<Sleep> {
 public:
  Sleep(double seconds, bool throwOnCancel) : seconds_(seconds), throws_(throwOnCancel) {}

  void await_resume();

 private:
  friend class Suspending<Sleep>;
  void suspend(std::coroutine_handle<> handle, std::shared_ptr<TaskState> state);

  double seconds_;
  bool throws_;
  std::shared_ptr<TaskState> state_;
  std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

class Join : public Suspending<Join> {
 public:
  explicit Join(MainTask task) : task_(std::move(task)) {}

  void await_resume();

 private:
  friend class Suspending<Join>;
  void suspend(std::coroutine_handle<> handle, std::shared_ptr<TaskState> outer);

  MainTask task_;
  std::shared_ptr<TaskState> outer_;
  std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

class End : public Suspending<End> {
 public:
  explicit End(const MainTask& task) : inner_(task.state_) {}

  bool await_ready() const noexcept { return !inner_ || inner_->done || inner_->abandoned; }
  void await_resume();

 private:
  friend class Suspending<End>;
  void suspend(std::coroutine_handle<> handle, std::shared_ptr<TaskState> outer);

  std::shared_ptr<TaskState> inner_;
  std::shared_ptr<TaskState> outer_;
};

// Answers without suspending whether the awaiting task has been asked to stop.
class StopRequested {
 public:
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> handle) noexcept {
    requested_ = handle.promise().state->stop.stop_requested();
    return false;
  }
  bool await_resume() const noexcept { return requested_; }

 private:
  bool requested_ = false;
};

}  // namespace detail

// Awaitable, without suspending: true when this task has been asked to stop (cancelled or
// abandoned).
inline detail::StopRequested stopRequested() { return {}; }

// Awaitable: starts `task` on the awaiting task's executor and group and resumes once it ended,
// throwing the exception it ended with.
inline detail::Join join(MainTask task) { return detail::Join(std::move(task)); }

// Awaitable: resumes once `task`, started already and not joined, has ended or been abandoned.
// `task` may go meanwhile.
inline detail::End awaitEnd(const MainTask& task) { return detail::End(task); }

// Awaitable: runs `fn(std::stop_token)` on a thread of the task's group and resumes the task on
// the main thread with its result; its exception is thrown at the co_await, and so is the
// std::system_error of a group that cannot start a thread. `fn` must not touch main-thread state.
template <class Fn>
detail::OffMain<std::decay_t<Fn>> offMain(Fn&& fn) {
  return detail::OffMain<std::decay_t<Fn>>(std::forward<Fn>(fn));
}

// Awaitable: `seconds` of the executor's clock; a cancelled task resumes at once, without error.
inline detail::Sleep sleepFor(double seconds) { return detail::Sleep(seconds, false); }
// Awaitable: the same, but a cancelled task's co_await throws kessa::Cancelled.
inline detail::Sleep sleepOrCancel(double seconds) { return detail::Sleep(seconds, true); }

}  // namespace varnex
