// The settings window over the workspace: 850 × 560, a sidebar of the three sections (the chosen
// one on the input colour) above the mark, a line, and the chosen page in a scroll view under a
// bar with the close button, the model's error below the page. It applies SettingsWindowPresenter
// (which section, the Advanced refresh); the General and Storage pages are GeneralSettingsPage
// and StorageSettingsPage, and the Advanced page comes from `pages` (none yet: an empty page). An
// appearance press redraws the whole window in the new colours. Main thread only; everything
// referenced must outlive the window.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <functional>
#include <memory>
#include <vector>

#include "VarnexKessa/account/presenters/SettingsWindowPresenter.h"
#include "VarnexKessa/account/views/GeneralSettingsPage.h"

namespace varnex {

class IconButton;

struct SettingsWindowParts {
  GeneralPageParts general;  // its dismiss and appearanceChanged are the window's own
  MainExecutor& executor;
  kessa::TaskGroup& workers;
  // The Advanced page's figures (the model's cache usage, then its offline copies).
  SettingsWindowPresenter::Refresh refresh;
  // The Advanced page; may be empty or give null.
  std::function<QWidget*(SettingsWindowPresenter::Page page)> pages;
};

class KessaSettingsView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 850;
  static constexpr int kHeight = 560;

  explicit KessaSettingsView(SettingsWindowParts parts, QWidget* parent = nullptr);
  ~KessaSettingsView() override;

  SettingsWindowPresenter& presenter() { return presenter_; }
  // The sidebar's buttons, in section order.
  const std::vector<QAbstractButton*>& sectionButtons() const { return sections_; }
  IconButton& closeButton() const { return *close_; }
  QLabel& errorLabel() const { return *error_; }
  // The General page while it is shown; else null.
  GeneralSettingsPage* generalPage() const { return general_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void applyError();

  SettingsWindowParts parts_;
  SettingsWindowPresenter presenter_;
  std::vector<QAbstractButton*> sections_;
  IconButton* close_ = nullptr;
  QLabel* error_ = nullptr;
  GeneralSettingsPage* general_ = nullptr;
  Subscription errorSubscription_;
};

}  // namespace varnex
