// The saved-changes sheet, 640 × 550: the header with its close button, the explanation, the
// model's reading failure, one section per drive (name and status line, "Mount drive", the
// journal's failure, the action row of a blocked first change, the change rows, the
// recoverable-files section, "Save recovery copy…") in a scroll area, the download strip the host
// adds, and the footer (the recovery's and the copy's progress, the notice, "Refresh"). It applies
// SavedChangesPresenter at each of its changes; "Keep both versions…" asks `confirm` first (an
// the app's AlertSheet unless replaced). A drive's section and its recoverable files live as long
// as the drive is listed. Main thread only; the presenter's model must outlive it.
#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "VarnexKessa/panels/SavedChangesPresenter.h"

namespace varnex {

class FlatButton;
class IconButton;

class SavedChangesView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 550;

  // `dismiss` closes the presenting sheet (the close button).
  SavedChangesView(std::unique_ptr<SavedChangesPresenter> presenter, std::function<void()> dismiss,
                   QWidget* parent = nullptr);
  ~SavedChangesView() override;

  // The download strip, placed above the footer.
  void addStrip(QWidget* strip);
  // Asks the user; true when the first button ("Keep both versions") was chosen.
  std::function<bool(const Alert& alert)> confirm;

  SavedChangesPresenter& presenter() const { return *presenter_; }
  IconButton& closeButton() const { return *close_; }
  FlatButton& refreshButton() const { return *refresh_; }
  QLabel& issueLabel() const { return *issue_; }
  QLabel& emptyLabel() const { return *empty_; }
  QLabel& noticeLabel() const { return *notice_; }
  // The section of `drive`; null when it is not listed.
  QWidget* section(const std::string& drive) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void apply();

  const std::unique_ptr<SavedChangesPresenter> presenter_;
  const std::function<void()> dismiss_;
  QVBoxLayout* layout_;
  IconButton* close_;
  QLabel* issue_;
  QLabel* empty_;
  QVBoxLayout* sections_;
  std::map<std::string, QWidget*> shownSections_;
  QWidget* recovering_;
  QWidget* exporting_;
  QLabel* notice_;
  FlatButton* refresh_;
  bool started_ = false;
};

}  // namespace varnex
