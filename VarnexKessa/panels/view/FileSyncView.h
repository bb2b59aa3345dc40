// The upload status panel: a rounded, shadowed card whose header (icon, title, chevron) expands
// and collapses it, listing under it the first recent uploads (name, detail, bar or spinner), the
// first waiting changes and "Review saved changes", as FileSyncPresenter says; it takes no room
// while there is nothing to tell. Main thread only; the model must outlive the view.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "VarnexKessa/panels/FileSyncPresenter.h"

class QVBoxLayout;

namespace varnex {

class FlatButton;
class PanelCard;
class PanelHeader;

class FileSyncView : public QWidget {
  Q_OBJECT

 public:
  // The width it asks for where its container lets it choose (the panel stack).
  static constexpr int kPreferredWidth = 360;

  explicit FileSyncView(KessaModel& model, QWidget* parent = nullptr);
  ~FileSyncView() override;

  QSize sizeHint() const override { return {kPreferredWidth, QWidget::sizeHint().height()}; }

  const FileSyncPresenter& presenter() const { return *presenter_; }
  PanelHeader& header() const { return *header_; }
  FlatButton& reviewButton() const { return *review_; }
  // The rows shown now, uploads first, each named "upload" or "waiting".
  const std::vector<QWidget*>& rows() const { return rows_; }

 private:
  void apply();

  PanelCard* card_;
  PanelHeader* header_;
  QVBoxLayout* list_;
  FlatButton* review_;
  std::vector<QWidget*> rows_;
  std::unique_ptr<FileSyncPresenter> presenter_;
};

}  // namespace varnex
