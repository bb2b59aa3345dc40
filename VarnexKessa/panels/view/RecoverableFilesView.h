// One drive's recoverable-files section of the saved-changes sheet: a disclosure button
// "Save individual files (N)", collapsed at first, over the explanation, the load's failure and
// one row per file (its path shortened in the middle, its size, "Save file…"). It applies
// RecoverableFilesPresenter at each of its changes and starts its load when made. Main thread only;
// the presenter's model must outlive it.
#pragma once

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <vector>

#include "VarnexKessa/panels/RecoverableFilesPresenter.h"

namespace varnex {

class RecoverableFilesView : public QWidget {
  Q_OBJECT

 public:
  explicit RecoverableFilesView(std::unique_ptr<RecoverableFilesPresenter> presenter,
                                QWidget* parent = nullptr);
  ~RecoverableFilesView() override;

  RecoverableFilesPresenter& presenter() const { return *presenter_; }
  QToolButton& disclosure() const { return *disclosure_; }
  QWidget& content() const { return *content_; }

 private:
  void apply();

  const std::unique_ptr<RecoverableFilesPresenter> presenter_;
  QToolButton* disclosure_;
  QWidget* content_;
  QLabel* issue_;
  QVBoxLayout* rows_;
  std::vector<QWidget*> shownRows_;
};

}  // namespace varnex
