// Paints the import panel's rows from ImportJobList, one painted row per job rather than widgets
// per job: the state symbol, the name on one line with its middle elided, the status line, the
// row's quiet text buttons at the trailing edge, the bar of an unfinished job and the job's error,
// wrapped. A click on a button is handed to `pressed` with the row's job. The same layout serves
// painting, sizing and hit-testing. Main thread only.
#pragma once

#include <QStyledItemDelegate>
#include <functional>
#include <optional>
#include <vector>

#include "VarnexKessa/panels/ImportJobList.h"

namespace varnex {

class ImportRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using Pressed = std::function<void(const kessa::Uuid& job, ImportQueueTexts::Button button)>;

  explicit ImportRowDelegate(Pressed pressed, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // Rows are `width` wide (the list's, less its scroll bar), as high as their content.
  void setRowWidth(int width) { rowWidth_ = width; }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Where `button` of the row at `index` is drawn within `rowRect`; none when the row has no such
  // button.
  std::optional<QRect> buttonRect(const QRect& rowRect, const QModelIndex& index,
                                  ImportQueueTexts::Button button) const;

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  struct Frames {
    QRect icon, name, status, bar, error;
    std::vector<std::pair<ImportQueueTexts::Button, QRect>> buttons;
    int height = 0;
  };
  Frames frames(const QRect& rowRect, const ImportJobList::Row& row) const;
  static const ImportJobList::Row* rowAt(const QModelIndex& index);

  const Pressed pressed_;
  int rowWidth_ = 200;
};

}  // namespace varnex
