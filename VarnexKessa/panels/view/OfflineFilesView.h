// The offline-files sheet, 620 × 440: the header with "Done", the explanation, the background
// updates' problem, then the copies (name and path shortened in the middle, the detail line, the
// note, "Update" and "Remove") in a scroll area, or the placeholder centred in the room left, and
// the download strip the host adds. It applies OfflineFilesPresenter at each of its changes and
// asks it to refresh when first shown. Main thread only; the presenter's model must outlive it.
#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "VarnexKessa/panels/OfflineFilesPresenter.h"

namespace varnex {

class FlatButton;

class OfflineFilesView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 620;
  static constexpr int kHeight = 440;

  // `dismiss` closes the presenting sheet ("Done").
  OfflineFilesView(std::unique_ptr<OfflineFilesPresenter> presenter, std::function<void()> dismiss,
                   QWidget* parent = nullptr);
  ~OfflineFilesView() override;

  // The download strip, placed at the foot.
  void addStrip(QWidget* strip);

  OfflineFilesPresenter& presenter() const { return *presenter_; }
  FlatButton& doneButton() const { return *done_; }
  QLabel& issueLabel() const { return *issue_; }
  QLabel& placeholder() const { return *placeholder_; }
  QScrollArea& list() const { return *list_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void apply();

  const std::unique_ptr<OfflineFilesPresenter> presenter_;
  const std::function<void()> dismiss_;
  QVBoxLayout* layout_;
  FlatButton* done_;
  QLabel* issue_;
  QLabel* placeholder_;
  QScrollArea* list_;
  QVBoxLayout* rows_;
  std::vector<QWidget*> shownRows_;
  bool started_ = false;
};

}  // namespace varnex
