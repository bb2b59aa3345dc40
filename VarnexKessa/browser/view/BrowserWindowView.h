// The drive browser's whole window content: the sidebar (200), a one-pixel line, and the right
// column of the breadcrumb bar (38 high) over the content region. The region holds a scrolling
// column (the header with title, count and spinner; the connection block with the sign-in place
// or the banner places and the toolbar; the saved-changes banner's place; the selectable error
// line; the file area, at least 260 high and else as high as the column leaves below the parts
// above it, so the column scrolls only when it holds more than fits) and, over its bottom-trailing
// corner and not scrolling with it, the panel stack's three places, never over the toolbar while
// it is on screen: a stack taller than the room below the toolbar shrinks into it, and below the
// least its panels can show scrolls within it (PanelStackRoom). The places of the parts built
// elsewhere (sign-in form, banners, panels, sheets) stay empty and hidden until filled. Every
// delete is asked first through DeleteConfirmation. Main thread only; the presenter must outlive
// the view, and calls refresh() whenever its state changes.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "VarnexKessa/browser/BrowserViewPresenter.h"
#include "VarnexKessa/browser/FileThumbnails.h"
#include "VarnexKessa/browser/KeyboardCommands.h"
#include "VarnexKessa/browser/view/DeleteConfirmation.h"

class QLabel;
class QScrollArea;

namespace varnex {

class BreadcrumbBar;
class BrowserToolbar;
class BusySpinner;
class FileAreaView;
class KeyboardCommandFilter;
class SidebarView;

class BrowserWindowView : public QWidget {
  Q_OBJECT

 public:
  BrowserWindowView(BrowserViewPresenter& presenter, PreviewSource previews,
                    QWidget* parent = nullptr);
  ~BrowserWindowView() override;

  // Draws the presenter's state as it is now.
  void refresh();
  // Asks whether to delete the selected entries on show; deletes through the presenter on
  // "Delete". Nothing when none is selected.
  void confirmDelete();

  SidebarView& sidebar() const { return *sidebar_; }
  BreadcrumbBar& breadcrumbs() const { return *breadcrumbs_; }
  BrowserToolbar& toolbar() const { return *toolbar_; }
  FileAreaView& fileArea() const { return *fileArea_; }
  QScrollArea& scrollArea() const { return *scroll_; }
  QLabel& title() const { return *title_; }
  QLabel& subtitle() const { return *subtitle_; }
  QLabel& errorLine() const { return *error_; }
  bool spinnerShown() const;
  // The question on show, if any.
  DeleteConfirmation* deleteQuestion() const { return question_; }

  // The places of the parts built elsewhere; each has a vertical layout and is hidden while
  // empty.
  QWidget* signInSlot() const { return signIn_; }
  QWidget* bannerSlot() const { return banners_; }
  QWidget* savedChangesSlot() const { return savedChanges_; }
  QWidget* panelSlot(int index) const {
    return panels_[index];
  }  // 0 uploads, 1 download, 2 imports
  // Puts `panel` in the panel stack's place `index` (the window owns it from now on); the place
  // shows while the panel does, so an idle panel takes no room.
  void placePanel(int index, QWidget* panel);
  // The stack of the panel places, scrolling its panels when they do not fit under the toolbar.
  QScrollArea& panelStack() const { return *panelStack_; }
  // Set by the window's owner: called when the stack begins or ends scrolling its panels, so that
  // a panel that scrolls within itself shows its whole content meanwhile and one scroll serves.
  // While the stack scrolls, a taller room is tried without that first (the panel is told false,
  // and true again when its bounded self still does not fit).
  std::function<void(bool scrolls)> stackScrolls;
  QWidget* sheetHost() const { return sheets_; }

  // Drag and drop, set by the window's owner: a drag of the cells with these ids out of the file
  // area begins (and ends when the call returns); whether a drop would be taken now; the drop of
  // these URLs (whether it was taken).
  struct DragAndDrop {
    std::function<void(const std::vector<std::string>& ids)> dragOut;
    std::function<bool()> accepts;
    std::function<bool(std::vector<QUrl> urls)> drop;
  };
  DragAndDrop dragAndDrop;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void placeOverlays();
  void run(BrowserCommand command);

  BrowserViewPresenter& presenter_;
  SidebarView* sidebar_;
  BreadcrumbBar* breadcrumbs_;
  QWidget* region_;
  QScrollArea* scroll_;
  QLabel* title_;
  QLabel* subtitle_;
  QLabel* dropsNote_;
  BusySpinner* spinner_;
  QWidget* signIn_;
  QWidget* banners_;
  BrowserToolbar* toolbar_;
  QWidget* savedChanges_;
  QLabel* error_;
  FileAreaView* fileArea_;
  QScrollArea* panelStack_;
  QWidget* panelColumn_;
  QWidget* panels_[3];
  QWidget* sheets_;
  bool stackScrolling_ = false;
  std::unique_ptr<KeyboardCommandFilter> keys_;
  QPointer<DeleteConfirmation> question_;
};

}  // namespace varnex
