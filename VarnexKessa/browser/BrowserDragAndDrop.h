// Files across the edge of the browser's window. Drag out: the items of the entries dragged (in
// display order, with the connection of the drag's start), draggingFiles from the drag's start
// to its end (any marquee ends), and the selected drive's mount started at once when it is not
// up, so a receiver's ask need not wait long. Drop in: refused during the browser's own drag,
// without a connection or without a drive on show; an accepted drop takes the drive, the folder
// on show and the connection, counts in receivingDrops, and in a task of the main executor hands
// its local files (file: URLs only; any other URL counts as nothing delivered) to the import
// queue in one call, unless the connection changed meanwhile. Main thread only; the browser, the
// model, the executor and the group must outlive it.
#pragma once

#include <QUrl>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/browser/BrowserDragItem.h"
#include "VarnexKessa/browser/DriveBrowser.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class BrowserDragAndDrop {
 public:
  static constexpr const char* kNothingReceived =
      "These files could not be received. Choose Import to select them.";

  BrowserDragAndDrop(DriveBrowser& browser, KessaModel& model, MainExecutor& executor,
                     kessa::TaskGroup& workers);

  // The items of the entries on show whose ids are given, in display order; ids not on show are
  // skipped.
  std::vector<BrowserDragItem> items(const std::vector<std::string>& ids) const;
  void dragBegan();
  void dragEnded();

  // Whether a drop would be taken now (drag-enter, drag-move and the drop itself).
  bool acceptsDrop() const;
  // Takes the drop of `urls` when acceptsDrop(); returns whether it was taken.
  bool drop(std::vector<QUrl> urls);

  // Receiving tasks still running.
  std::size_t runningForTesting() const;

 private:
  MainTask receive(std::vector<QUrl> urls, std::string drive, std::string folder,
                   std::shared_ptr<kessa::KessaClient> client);

  DriveBrowser& browser_;
  KessaModel& model_;
  MainExecutor& executor_;
  kessa::TaskGroup& workers_;
  std::list<MainTask> tasks_;
};

}  // namespace varnex
