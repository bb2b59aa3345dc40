// Makes the sheets the launcher presents that other parts of the app own: the version history of
// a file, the offline files and saved-changes panels, the new-drive or fork sheet and the access
// keys sheet. Until those panels exist each slot makes a placeholder: the panel's title, a line
// saying it is not here yet, and "Done". Each maker gets `done`, which closes the sheet. Plain
// struct; main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/shell/launcher/logic/SearchResult.h"

namespace varnex {

struct PanelFactory {
  using Done = std::function<void()>;

  std::function<std::unique_ptr<QWidget>(KessaModel&, const kessa::FileEntry&, Done)> history;
  std::function<std::unique_ptr<QWidget>(KessaModel&, Done)> offlineFiles;
  std::function<std::unique_ptr<QWidget>(KessaModel&, Done)> savedChanges;
  std::function<std::unique_ptr<QWidget>(KessaModel&, DriveEdit, Done)> editDrive;
  std::function<std::unique_ptr<QWidget>(KessaModel&, Done)> accessKeys;

  // Every slot a placeholder.
  static PanelFactory placeholders();
  // The placeholder sheet titled `title`.
  static std::unique_ptr<QWidget> placeholder(const QString& title, Done done);
};

}  // namespace varnex
