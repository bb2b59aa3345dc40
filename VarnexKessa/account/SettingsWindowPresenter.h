// The logic of the settings window's frame, without Qt: its three sections (title and symbol, in
// sidebar order), which one is shown, and the refresh of the Advanced page's figures. Each time
// the window is shown, and each time the section changes while it is, the task of the section
// starts and the one before it is cancelled: for "Advanced" it runs the refresh (the cache usage,
// then the offline copies); for the others it ends at once. Choosing the section already shown
// starts nothing. Main thread only; the executor and the workers must outlive the presenter.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "VarnexKessa/app/MainExecutor.h"
#include "VarnexKessa/app/MainTask.h"
#include "platform/TaskGroup.h"

namespace varnex {

class SettingsWindowPresenter {
 public:
  struct Section {
    std::string_view title;
    std::string_view symbol;
  };
  static constexpr std::array<Section, 3> kSections = {{{"General", "gearshape"},
                                                        {"Storage", "externaldrive"},
                                                        {"Advanced", "slider.horizontal.3"}}};
  enum class Page { general, storage, advanced };
  // The Advanced page's figures: a task that refreshes the cache usage and then the offline
  // copies.
  using Refresh = std::function<MainTask()>;

  SettingsWindowPresenter(MainExecutor& executor, kessa::TaskGroup& workers, Refresh refresh);
  SettingsWindowPresenter(const SettingsWindowPresenter&) = delete;
  SettingsWindowPresenter& operator=(const SettingsWindowPresenter&) = delete;

  // "General" until another is chosen.
  const std::string& section() const { return section_; }
  // The page of the section: General, Storage, and Advanced for any other title.
  Page page() const;
  // The window appears: the current section's task starts.
  void shown();
  // A sidebar press: shows `title` and starts its task, unless it is shown already.
  void select(std::string_view title);

 private:
  MainTask sectionTask(std::string section);
  void startTask();

  MainExecutor& executor_;
  kessa::TaskGroup& workers_;
  const Refresh refresh_;
  std::string section_{kSections[0].title};
  MainTask task_;  // the running section task; replacing it cancels the old one
};

}  // namespace varnex
