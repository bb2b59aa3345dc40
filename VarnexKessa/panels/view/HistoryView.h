// The version-history sheet: a window-modal dialog 560 wide that applies HistoryPresenter at each
// of its changes: the header (title, file name, refresh, Done), the error line, the scrolling list
// of local and uploaded versions (120 to 340 high), the footer's "Show earlier" buttons, the note
// and, at the foot, the download strip the host adds. Closing it (Done, a new connection)
// deletes it and its presenter. Main thread only; the presenter's model must outlive it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/panels/HistoryPresenter.h"

namespace varnex {

class FlatButton;
class IconButton;

class HistoryView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 560;
  static constexpr int kListMinimum = 120;
  static constexpr int kListMaximum = 340;

  explicit HistoryView(std::unique_ptr<HistoryPresenter> presenter, QWidget* parent = nullptr);
  ~HistoryView() override;

  // The download strip, placed under the note.
  void addStrip(QWidget* strip);

  HistoryPresenter& presenter() const { return *presenter_; }
  IconButton& refreshButton() const { return *refresh_; }
  FlatButton& doneButton() const { return *done_; }
  FlatButton& earlierChangesButton() const { return *earlierChanges_; }
  FlatButton& earlierUploadedButton() const { return *earlierUploaded_; }
  QLabel& errorLabel() const { return *error_; }
  QLabel& noteLabel() const { return *note_; }
  QScrollArea& list() const { return *list_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void apply();
  QWidget* row(const HistoryPresenter::Row& row);

  const std::unique_ptr<HistoryPresenter> presenter_;
  QVBoxLayout* layout_;
  QLabel* name_;
  IconButton* refresh_;
  FlatButton* done_;
  QLabel* error_;
  QScrollArea* list_;
  QVBoxLayout* rows_;
  std::vector<QWidget*> shownRows_;
  FlatButton* earlierChanges_;
  FlatButton* earlierUploaded_;
  QLabel* note_;
  std::optional<std::string> shownHead_;  // the current head the list was last shown for
  bool started_ = false;
};

}  // namespace varnex
