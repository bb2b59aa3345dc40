// The import panel: a rounded, shadowed card of fixed width (235 collapsed, 410 expanded) whose
// header (upload symbol, title, detail, chevron) toggles it; expanded, a bar of "Clear finished"
// and "Cancel all" and a list of every job, newest first, painted from the presenter's list model
// and at most 230 high before it scrolls (while bounded: inside a stack that scrolls itself it
// shows every row, so that one scroll serves). It takes no room while the queue is empty. Main
// thread only; the model must outlive the view.
#pragma once

#include <QListView>
#include <QWidget>
#include <memory>

#include "VarnexKessa/panels/ImportQueuePresenter.h"

class QVBoxLayout;

namespace varnex {

class ImportRowDelegate;
class PanelCard;
class PanelHeader;
class QuietButton;

class ImportQueueView : public QWidget {
  Q_OBJECT

 public:
  // `where` and `queue` as ImportQueuePresenter takes them.
  explicit ImportQueueView(KessaModel& model, QWidget* parent = nullptr,
                           ImportQueueTexts::Where where = {},
                           std::optional<ImportQueuePresenter::Queue> queue = std::nullopt);
  ~ImportQueueView() override;

  const ImportQueuePresenter& presenter() const { return *presenter_; }
  PanelHeader& header() const { return *header_; }
  QuietButton& clearFinishedButton() const { return *clearFinished_; }
  QuietButton& cancelAllButton() const { return *cancelAll_; }
  QListView& list() const { return *list_; }
  ImportRowDelegate& rows() const { return *delegate_; }
  // Whether the list stops at the presenter's limit and scrolls its rows (true when made), or is
  // as high as all of them, for a place that scrolls the whole panel.
  void setListBounded(bool bounded);

 private:
  void apply();
  // The list as high as its rows, at most the presenter's limit while bounded.
  void fitList();

  PanelCard* card_;
  QVBoxLayout* column_;
  PanelHeader* header_;
  QWidget* actions_;
  QuietButton* clearFinished_;
  QuietButton* cancelAll_;
  QListView* list_;
  ImportRowDelegate* delegate_;
  std::unique_ptr<ImportQueuePresenter> presenter_;
  bool bounded_ = true;
};

}  // namespace varnex
