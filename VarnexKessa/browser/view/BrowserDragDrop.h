// Connects the browser window's drag and drop to its presenter: a drag of cells out becomes a
// copy-only QDrag carrying DragMimeData (draggingFiles from its start to its end), and the
// window's drag-enter, drag-move and drop ask the presenter. Main thread only; the window and
// the presenter must outlive the connection.
#pragma once

#include "VarnexKessa/browser/BrowserDragAndDrop.h"
#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/browser/view/DragMimeData.h"

namespace varnex {

struct BrowserDragDrop {
  static void connect(BrowserWindowView& window, BrowserDragAndDrop& transfers,
                      DragMimeData::Wait wait);
};

}  // namespace varnex
