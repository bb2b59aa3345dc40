// The download progress strip: the progress card of the model's running download or keep-offline
// copy (its title with Cancel, then the spinner and "Preparing folder…" or the bar, the byte line
// and the finishing line) or the card of its outcome sentence with a dismiss button, as
// ExportStripPresenter says; it takes no room when neither shows. Main thread only; the model must
// outlive the view.
#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>

#include "VarnexKessa/panels/ExportStripPresenter.h"

namespace varnex {

class BusySpinner;
class ElidedLabel;
class FlatButton;
class IconButton;
class PanelCard;
class ProgressLine;

class FileExportView : public QWidget {
  Q_OBJECT

 public:
  // The width it asks for where its container lets it choose (the panel stack).
  static constexpr int kPreferredWidth = 360;

  explicit FileExportView(KessaModel& model, QWidget* parent = nullptr);
  ~FileExportView() override;

  QSize sizeHint() const override { return {kPreferredWidth, QWidget::sizeHint().height()}; }

  const ExportStripPresenter& presenter() const { return *presenter_; }
  QWidget& progressCard() const;
  QWidget& messageCard() const;
  ElidedLabel& titleLabel() const { return *title_; }
  FlatButton& cancelButton() const { return *cancel_; }
  QWidget& preparingRow() const { return *preparing_; }
  ProgressLine& bar() const { return *bar_; }
  QLabel& bytesLabel() const { return *bytes_; }
  QLabel& finishingLabel() const { return *finishing_; }
  QLabel& messageLabel() const { return *message_; }
  IconButton& dismissButton() const { return *dismiss_; }

 private:
  void apply();

  PanelCard* progress_;
  ElidedLabel* title_;
  FlatButton* cancel_;
  QWidget* preparing_;
  ProgressLine* bar_;
  QLabel* bytes_;
  QLabel* finishing_;
  PanelCard* messageCard_;
  QLabel* message_;
  IconButton* dismiss_;
  std::unique_ptr<ExportStripPresenter> presenter_;
};

}  // namespace varnex
