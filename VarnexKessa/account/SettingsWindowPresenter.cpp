/*
 * Tracks the chosen section and keeps one task for it. shown() and select() both go through
 * startTask(), which replaces the previous task before starting the new one.
 */
#include "VarnexKessa/account/SettingsWindowPresenter.h"

#include <utility>

namespace varnex {

SettingsWindowPresenter::SettingsWindowPresenter(MainExecutor& executor, kessa::TaskGroup& workers,
                                                 Refresh refresh)
    : executor_(executor), workers_(workers), refresh_(std::move(refresh)) {}

SettingsWindowPresenter::Page SettingsWindowPresenter::page() const {
  if (section_ == kSections[0].title) return Page::general;
  if (section_ == kSections[1].title) return Page::storage;
  return Page::advanced;
}

void SettingsWindowPresenter::shown() { startTask(); }

void SettingsWindowPresenter::select(std::string_view title) {
  if (title == section_) return;
  section_ = std::string(title);
  startTask();
}

void SettingsWindowPresenter::startTask() {
  // section_ is passed by value, so the coroutine keeps its own title when a later press changes
  // section_.
  task_ = sectionTask(section_);
  task_.start(executor_, workers_);
}

MainTask SettingsWindowPresenter::sectionTask(std::string section) {
  // Calling an empty refresh_ would throw, so it ends the task too.
  if (section != kSections[2].title || !refresh_) co_return;
  co_await join(refresh_());
}

}  // namespace varnex
