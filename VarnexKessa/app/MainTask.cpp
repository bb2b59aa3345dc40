#include "VarnexKessa/app/MainTask.h"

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

void ResumeOnce::operator()() const {
  if (fired_->exchange(true)) return;
  if (std::shared_ptr<TaskState> state = state_.lock()) resumeOnMain(handle_, std::move(state));
}

void Sleep::suspend(std::coroutine_handle<> handle, std::shared_ptr<TaskState> state) {
  state_ = state;
  // The timer and the stop request race to resume the task.
  const ResumeOnce wake(handle, state);
  state->executor->postAfter(seconds_, wake);
  // Registered last: a task cancelled already is woken at once, from here.
  onStop_.emplace(state->stop.get_token(), std::function<void()>(wake));
}

void Sleep::await_resume() {
  onStop_.reset();
  if (throws_ && state_->stop.stop_requested()) throw kessa::Cancelled();
}

void abandonState(TaskState& state) {
  if (state.done || state.abandoned) return;
  state.abandoned = true;
  state.stop.request_stop();
  if (auto abandon = std::exchange(state.onAbandon, {})) abandon();
}

void Join::suspend(std::coroutine_handle<> handle, std::shared_ptr<TaskState> outer) {
  std::shared_ptr<TaskState> inner = task_.state_;
  // The joined task's end and this task's abandonment race to resume this task.
  const ResumeOnce wake(handle, outer);
  inner->onDone = wake;
  outer->onAbandon = [inner, wake] {
    abandonState(*inner);
    wake();
  };
  outer_ = outer;
  onStop_.emplace(outer->stop.get_token(),
                  std::function<void()>([inner] { inner->stop.request_stop(); }));
  task_.start(*outer->executor, *outer->workers);
}

void Join::await_resume() {
  onStop_.reset();
  if (outer_) outer_->onAbandon = nullptr;
  if (std::exception_ptr failure = task_.failure()) std::rethrow_exception(failure);
}

void End::suspend(std::coroutine_handle<> handle, std::shared_ptr<TaskState> outer) {
  // The awaited task's end, its abandonment and this task's abandonment race to resume this one.
  const ResumeOnce wake(handle, outer);
  inner_->onDone = wake;
  inner_->onAbandon = wake;
  outer->onAbandon = wake;
  outer_ = outer;
}

void End::await_resume() {
  if (!outer_) return;  // never suspended
  outer_->onAbandon = nullptr;
  inner_->onDone = nullptr;
  inner_->onAbandon = nullptr;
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
  } else if (state_) {
    detail::abandonState(*state_);
  }
  state_.reset();
}

}  // namespace varnex
