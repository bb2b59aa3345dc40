// The file area: the entries of the folder on show painted as a grid of tiles or a list of rows
// by one widget (no widget per cell), or the empty state. It paints only the rows in the exposed
// area, asks previews only for the cells it paints, and turns the pointer into selection changes:
// a click (Ctrl toggles, Shift ranges), a double click that opens, a click on the background that
// clears, a rubber band dragged from the background past 4 px that selects the cells it touches
// by their computed frames, and the context menu of a cell. It keeps a copy of the selection the
// presenter gives it and reports every change through its actions. Main thread only.
#pragma once

#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/browser/BrowserSelection.h"
#include "VarnexKessa/browser/FileMenuItems.h"
#include "VarnexKessa/browser/FileThumbnails.h"
#include "VarnexKessa/browser/view/FileAreaLayout.h"
#include "VarnexKessa/browser/view/FileCellPainter.h"

namespace varnex {

// What the file area asks of the presenter. Every function may be empty.
struct FileAreaActions {
  std::function<void(const BrowserSelection&)> select;                // the selection changed
  std::function<void(const kessa::FileEntry&)> open;                  // double click
  std::function<void(FileMenuAction, const kessa::FileEntry&)> menu;  // a context menu item
  // The menu's state for an entry when its menu opens (the selection fields are filled in here).
  std::function<FileMenuState(const kessa::FileEntry&)> menuState;
  // Kept offline: whether the copy is current; none when not kept offline.
  std::function<std::optional<bool>(const kessa::FileEntry&)> offlineCopy;
  // A drag of these cells out of the area begins; returns when it has ended.
  std::function<void(const std::vector<std::string>& ids)> dragOut;
};

class FileAreaView : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMarqueeThreshold = 4;

  FileAreaView(FileAreaActions actions, PreviewSource previews, QWidget* parent = nullptr);
  ~FileAreaView() override;

  // The entries on show in display order (the presenter's `visible`), the layout, and whether a
  // listing runs (no empty state then) and the pinned filter is on (the empty state's words).
  void setEntries(std::vector<kessa::FileEntry> entries);
  void setGrid(bool grid);
  void setLoading(bool loading);
  void setPinnedOnly(bool pinnedOnly);
  void setSelection(const BrowserSelection& selection);
  // Cells are being dragged out of the browser: the background draws no marquee meanwhile.
  void setDraggingFiles(bool dragging);

  const std::vector<kessa::FileEntry>& entries() const { return entries_; }
  const BrowserSelection& selection() const { return selection_; }
  std::optional<QRectF> marquee() const { return marquee_; }
  // The layout at the current width.
  FileAreaLayout layout() const;
  // Every entry's frame, by id, in this widget's coordinates.
  std::map<std::string, QRectF> frames() const;
  // The context menu on show, if any.
  QMenu* openMenu() const { return menu_; }
  const FileThumbnails& thumbnails() const { return thumbnails_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  FileAreaLayout layoutAt(double width) const;
  void changeSelection(BrowserSelection next);
  std::vector<std::string> orderedIds() const;
  // Drops the previews of cells outside the part of the widget on screen.
  void keepExposedPreviews(const FileAreaLayout& layout);
  void relayout();

  const FileAreaActions actions_;
  FileCellPainter painter_;
  FileThumbnails thumbnails_;

  std::vector<kessa::FileEntry> entries_;
  bool grid_ = true;
  bool loading_ = false;
  bool pinnedOnly_ = false;
  bool draggingFiles_ = false;
  BrowserSelection selection_;

  // The press being followed: where it began, on which cell, whether it moved past the threshold.
  std::optional<QPointF> pressAt_;
  std::optional<std::size_t> pressCell_;
  bool pressMoved_ = false;
  std::optional<QRectF> marquee_;
  std::optional<std::set<std::string>> marqueeBaseline_;
  bool marqueeExtends_ = false;
  std::map<std::string, QRectF> marqueeFrames_;

  QPointer<QMenu> menu_;
};

}  // namespace varnex
