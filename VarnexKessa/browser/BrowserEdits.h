// Carries out a browser edit once its sheet has the text: a rename or a move of an entry of the
// drive on show, a new folder in the folder on show (all through the drive's mounted folder,
// MountedTree on a worker thread, then the model told and the folder listed again), or a new
// location (the model's createLocation, nothing else). Renames and moves never replace an item
// already there. Whatever can be known to fail is refused before the drive is asked (a name the
// drive cannot hold, a name already in the folder on show), and what the drive answers is said
// in words. Main thread only; the browser, the model and the file system must outlive it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"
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
  // The longest name the drive's mount holds, in UTF-8 bytes (both of its front ends refuse
  // longer ones).
  static constexpr std::size_t kMaximumNameBytes = 255;
  static constexpr const char* kTooLong =
      "This name is too long for the drive. Choose a shorter one.";
  static constexpr const char* kColon = "Names on this drive can\u2019t contain \u201c:\u201d.";
  static constexpr const char* kNotAccepted =
      "The drive doesn\u2019t accept this name. Choose another one.";
  static constexpr const char* kGone =
      "The item or its folder is no longer there. It may have been moved or deleted.";
  static constexpr const char* kNotAllowed = "You don\u2019t have permission to change this item.";
  static constexpr const char* kNoRoom =
      "There isn\u2019t enough space on this computer to save this change.";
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
  // itself or a folder inside it, 409 taken() when a rename or a new folder takes the name of
  // another entry of the folder on show, 409 kDriveChanged when the entry is not of the drive on
  // show (the sheet was opened on another), rootURL's and createLocation's failures, and
  // MountedTree's as failure() words them; nothing after a failure runs. Ends once the folder on
  // show has been listed again. REQUIRES: awaited or started on the main executor.
  MainTask apply(BrowserEdit edit, std::string text);

  // Throws KessaFailure 400 kBadName for a name that is empty, "." or "..", or holds "/" or NUL,
  // 400 kTooLong for one over kMaximumNameBytes, and 400 kColon for one holding ":", which the
  // drive's mount reads as the start of an item's named stream.
  static void validateName(std::string_view name);

  // The failure of a name already taken in the folder; with `move`, in the folder moved into.
  static std::string taken(const std::string& name, bool move);
  // The failure in words of the drive's answer `error` to an edit of `kind` naming `name`.
  static kessa::KessaFailure failure(const std::system_error& error, BrowserEdit::Kind kind,
                                     const std::string& name);

 private:
  // Throws 409 taken() when an entry of the folder on show is at `path`.
  void refuseListed(const std::string& path, const std::string& name, bool move = false) const;
  // Runs `change` on the tree of `drive`'s mounted folder off the main thread, then tells the
  // model and lists the folder on show again.
  MainTask change(std::string drive, std::function<void(const MountedTree&)> change);

  DriveBrowser& browser_;
  KessaModel& model_;
  kessa::FileSystem& files_;
};

}  // namespace varnex
