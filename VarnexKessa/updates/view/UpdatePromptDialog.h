// The updater's small dialog of the app's own, for checks the user started: the release on offer
// with "Install and Restart" and "Not Now", or the news that the app is up to date with "OK".
// Each shows without blocking, over `parent` when there is one, and answers through the
// updater's callback. Main thread only; `parent` may be null and must outlive the object.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <string>

#include "VarnexKessa/app/updates/UpdatePrompt.h"

namespace varnex {

class UpdatePromptDialog final : public UpdatePrompt {
 public:
  static constexpr const char* kInstall = "Install and Restart";
  static constexpr const char* kNotNow = "Not Now";

  UpdatePromptDialog(std::string installedVersion, QWidget* parent = nullptr);
  ~UpdatePromptDialog() override;

  void offer(const UpdateItem& item, std::function<void(bool install)> answer) override;
  void upToDate() override;

  // The dialog shown now; null when none is.
  QMessageBox* shownForTesting() const { return shown_; }

 private:
  void show(QMessageBox* box);

  const std::string installedVersion_;
  QWidget* const parent_;
  QPointer<QMessageBox> shown_;
};

}  // namespace varnex
