// The settings window over the workspace: 850 × 560, a sidebar of the three sections (the chosen
// one on the input colour) above the mark, a line, and the chosen page in a scroll view under a
// bar with the close button, the model's error below the page. It applies SettingsWindowPresenter
// (which section, the Advanced refresh); the pages are GeneralSettingsPage, StorageSettingsPage
// and AdvancedSettingsPage. It presents three sheets over itself, made by `sheets`: the access
// keys and the offline files while its own flags are set, the saved changes while the model's
// showSavedChanges is; closing a sheet clears its flag. An appearance press redraws the whole
// window in the new colours. Main thread only; everything referenced must outlive the window.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "VarnexKessa/account/SettingsWindowPresenter.h"
#include "VarnexKessa/account/view/AdvancedSettingsPage.h"
#include "VarnexKessa/account/view/GeneralSettingsPage.h"

namespace varnex {

class IconButton;

// Makes a sheet's content; `done` closes the sheet.
using SettingsSheet = std::function<std::unique_ptr<QWidget>(KessaModel&, std::function<void()>)>;
struct SettingsSheets {
  SettingsSheet accessKeys;
  SettingsSheet offlineFiles;
  SettingsSheet savedChanges;
};

struct SettingsWindowParts {
  GeneralPageParts general;  // its dismiss and appearanceChanged are the window's own
  MainExecutor& executor;
  kessa::TaskGroup& workers;
  // The Advanced page's figures; refreshOf(model) in the app.
  SettingsWindowPresenter::Refresh refresh;
  SettingsSheets sheets;
  // The presenter's set-up action, which the file manager's button runs once the window closed.
  std::function<void()> setup;
  // Saves the model's network policy; empty: the model's applyNetworkPolicy.
  std::function<void()> applyNetworkPolicy;
};

class KessaSettingsView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 850;
  static constexpr int kHeight = 560;
  enum class Sheet { accessKeys, offlineFiles, savedChanges };

  // The model's cache usage, then its offline copies.
  static SettingsWindowPresenter::Refresh refreshOf(KessaModel& model);

  explicit KessaSettingsView(SettingsWindowParts parts, QWidget* parent = nullptr);
  ~KessaSettingsView() override;

  SettingsWindowPresenter& presenter() { return presenter_; }
  // Shows the page of `title` at once, as a sidebar press does.
  void choose(std::string_view title);
  // The sidebar's buttons, in section order.
  const std::vector<QAbstractButton*>& sectionButtons() const { return sections_; }
  IconButton& closeButton() const { return *close_; }
  // The scroll view around the page shown.
  QScrollArea& pageScroll() const { return *scroll_; }
  QLabel& errorLabel() const { return *error_; }
  // The General page while it is shown; else null.
  GeneralSettingsPage* generalPage() const { return general_; }
  // The Advanced page while it is shown; else null.
  AdvancedSettingsPage* advancedPage() const { return advanced_; }
  // The sheet shown; null when it is not.
  QDialog* sheet(Sheet which) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void applyError();
  void present(Sheet which, const SettingsSheet& make, std::function<void()> closed);
  void dismissSheet(Sheet which);
  void syncSavedChanges();

  SettingsWindowParts parts_;
  SettingsWindowPresenter presenter_;
  std::vector<QAbstractButton*> sections_;
  IconButton* close_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QLabel* error_ = nullptr;
  GeneralSettingsPage* general_ = nullptr;
  AdvancedSettingsPage* advanced_ = nullptr;
  std::map<Sheet, QPointer<QDialog>> sheets_;
  Subscription errorSubscription_;
  Subscription savedChangesSubscription_;
};

}  // namespace varnex
