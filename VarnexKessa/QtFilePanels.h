// The model's file panels as QFileDialog shows them: each panel is modeless (open()), deleted once
// closed, and answers `done` once from its finished signal, on the thread of the QApplication
// (the main executor's): the one location chosen on acceptance, else none. A panel still open
// when the application goes never answers. `native` false keeps to Qt's own dialog (no desktop
// portal), as the offscreen tests do. Belongs to the main thread.
#pragma once

#include <QFileDialog>

#include "VarnexKessa/model/FilePanels.h"

namespace varnex {

class QtFilePanels final : public FilePanels {
 public:
  // `parent` (none: free-standing panels) must outlive the panels.
  explicit QtFilePanels(QWidget* parent = nullptr, bool native = true)
      : parent_(parent), native_(native) {}

  // A folder panel: folders only, the prompt on the accepting button, the message as its title;
  // creating folders only when asked.
  void chooseFolder(FolderPanel panel, Done done) override;
  // A save panel with the name in its field.
  void chooseSaveLocation(SavePanel panel, Done done) override;

 private:
  // Opens `dialog` and answers `done` when it closes.
  void open(QFileDialog* dialog, const std::optional<std::filesystem::path>& start, Done done);

  QWidget* const parent_;
  const bool native_;
};

}  // namespace varnex
