// Carries out a browser edit once its sheet has the text: a rename or a move of an entry of the
// drive on show, a new folder in the folder on show (all through the drive's mounted folder,
// MountedTree on a worker thread, then the model told and the folder listed again), or a new
// location (the model's createLocation, nothing else). Renames and moves never replace an item
// already there. Main thread only; the browser, the model and the file system must outlive it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/browser/BrowserEdit.h"
#include "VarnexKessa/browser/DriveBrowser.h"
#include "VarnexKessa/browser/MountedTree.h"
#include "VarnexKessa/model/KessaModel.h"
#include "platform/FileSystem.h"

namespace varnex {

class BrowserEdits {
 public:
  static constexpr const char* kBadName = "Choose a name without /.";
  static constexpr const char* kBadFolderPath =
      "Enter a folder path in this drive, starting with /.";
  static constexpr const char* kDriveChanged = "The drive on show changed. Open the sheet again.";
  static constexpr const char* kIntoItself = "A folder cannot be moved into itself.";

  BrowserEdits(DriveBrowser& browser, KessaModel& model,
               kessa::FileSystem& files = kessa::FileSystem::real());

  // Does `edit` with `text` (trimmed first): for a rename the new name, for a move the folder
  // path to move into ("/" the root), for a location or a folder the new name. A rename or move
  // to where the entry is already runs no file operation, yet the model is told and the folder
  // listed again. Throws KessaFailure 400 kBadName (validateName), 400 kBadFolderPath for a move
  // path not beginning with "/" or holding a ".." part, 400 kIntoItself for a folder moved into
  // itself or a folder inside it, 409 kDriveChanged when the entry is not of the drive on show
  // (the sheet was opened on another), rootURL's and createLocation's failures, MountedTree's
  // (std::system_error EEXIST when the name is taken); nothing after a failure runs. Ends once
  // the folder on show has been listed again. REQUIRES: awaited or started on the main executor.
  MainTask apply(BrowserEdit edit, std::string text);

  // Throws KessaFailure 400 kBadName for a name that is empty, "." or "..", or holds "/" or NUL.
  static void validateName(std::string_view name);

 private:
  // Runs `change` on the tree of `drive`'s mounted folder off the main thread, then tells the
  // model and lists the folder on show again.
  MainTask change(std::string drive, std::function<void(const MountedTree&)> change);

  DriveBrowser& browser_;
  KessaModel& model_;
  kessa::FileSystem& files_;
};

}  // namespace varnex
