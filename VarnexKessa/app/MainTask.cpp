#include "VarnexKessa/app/MainTask.h"

#include <atomic>

#include "platform/Cancelled.h"

namespace varnex {

namespace detail {

void resumeOnMain(std::coroutine_handle<> handle, std::shared_ptr<TaskState> state) {
  MainExecutor* executor = state->executor;
  executor->post([handle, state = std::move(state)] {
    if (state->abandoned) {
      handle.destroy();
    } else {
      handle.resume();
    }
  });
}

void Sleep::suspend(std::coroutine_handle<> handle, std::shared_ptr<TaskState> state) {
  state_ = state;
  // The timer and the stop request race to resume the task; the first one wins.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto wake = [handle, state, fired] {
    if (!fired->exchange(true)) resumeOnMain(handle, state);
  };
  state->executor->postAfter(seconds_, wake);
  // Registered last: a task cancelled already is woken at once, from here.
  onStop_.emplace(state->stop.get_token(), std::function<void()>(wake));
}

void Sleep::await_resume() {
  onStop_.reset();
  if (throws_ && state_->stop.stop_requested()) throw kessa::Cancelled();
}

}  // namespace detail

MainTask& MainTask::operator=(MainTask&& other) noexcept {
  if (this != &other) {
    abandon();
    handle_ = std::exchange(other.handle_, {});
    state_ = std::move(other.state_);
  }
  return *this;
}

void MainTask::start(MainExecutor& executor, kessa::TaskGroup& workers) {
  if (!handle_) return;
  state_->executor = &executor;
  state_->workers = &workers;
  detail::resumeOnMain(std::exchange(handle_, {}), state_);
}

void MainTask::cancel() {
  if (state_) state_->stop.request_stop();
}

void MainTask::abandon() {
  if (handle_) {
    // Never scheduled: nothing else holds the frame.
    std::exchange(handle_, {}).destroy();
  } else if (state_ && !state_->done) {
    state_->abandoned = true;
    state_->stop.request_stop();
  }
  state_.reset();
}

}  // namespace varnex
