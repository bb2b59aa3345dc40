// The FileChooser's Qt form: a non-native QFileDialog for several existing items whose accept
// button ("Import") also takes the folders selected, instead of walking into them, or for one
// folder (its title the request's message); links are not resolved, it starts in the user's
// Downloads folder (the home folder when there is none) and is window-modal on `window`. The dialog
// deletes itself when closed. Main thread only; `window` must outlive every dialog it parents.
#pragma once

#include <QPointer>
#include <QWidget>

#include "VarnexKessa/browser/FileChooser.h"

namespace varnex {

class QtFileChooser final : public FileChooser {
 public:
  explicit QtFileChooser(QWidget* window = nullptr) : window_(window) {}

  void setWindow(QWidget* window) { window_ = window; }
  void chooseImport(Done done) override;
  void chooseDirectory(DirectoryRequest request, DirectoryDone done) override;

 private:
  QPointer<QWidget> window_;
};

}  // namespace varnex
