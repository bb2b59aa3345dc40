// The updater's alert of the app's own (AlertSheet), for checks the user started: the release on
// offer with "Not Now" and "Install and Restart", or the news that the app is up to date with
// "OK". Each shows without blocking, over `parent` when there is one, else over the window the
// user acts in, and answers through the updater's callback. Main thread only; `parent` may be null
// and must outlive the object.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "VarnexKessa/app/updates/UpdatePrompt.h"
#include "VarnexKessa/shell/AlertSheet.h"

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
  AlertSheet* shownForTesting() const { return shown_; }

 private:
  // `parent`, else the window the user acts in.
  QWidget* over() const;
  void show(AlertSheet* box);

  const std::string installedVersion_;
  QWidget* const parent_;
  QPointer<AlertSheet> shown_;
};

}  // namespace varnex
