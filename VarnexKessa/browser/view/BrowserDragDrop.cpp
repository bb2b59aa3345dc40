/*
 * Fills the window's three drag-and-drop hooks with lambdas that keep references to the window and
 * to the transfers, which decide what may be dragged or dropped.
 */
#include "VarnexKessa/browser/view/BrowserDragDrop.h"

#include <QDrag>

#include "VarnexKessa/browser/view/FileAreaView.h"

namespace varnex {

void BrowserDragDrop::connect(BrowserWindowView& window, BrowserDragAndDrop& transfers,
                              DragMimeData::Wait wait) {
  window.dragAndDrop.dragOut = [&window, &transfers, wait](const std::vector<std::string>& ids) {
    std::vector<BrowserDragItem> items = transfers.items(ids);
    if (items.empty()) return;
    transfers.dragBegan();
    auto* drag = new QDrag(&window.fileArea());
    drag->setMimeData(new DragMimeData(std::move(items), wait));
    // Copy only: the browser never deletes what was dragged out.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    // exec() returns once the drag has been dropped or cancelled, so dragBegan() is paired with
    // this call on both outcomes; a drag without items has returned before either.
    transfers.dragEnded();
  };
  window.dragAndDrop.accepts = [&transfers] { return transfers.acceptsDrop(); };
  window.dragAndDrop.drop = [&transfers](std::vector<QUrl> urls) {
    return transfers.drop(std::move(urls));
  };
}

}  // namespace varnex
