// Makes the sheets the launcher presents that other parts of the app own: the version history of
// a file, the offline files and saved-changes panels, the new-drive or fork sheet and the access
// keys sheet. The account's two sheets are real; each panel that does not exist yet is a
// placeholder: the panel's title, a line saying it is not here yet, and "Done". Each maker gets
// `done`, which closes the sheet. Plain struct; main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/account/EditPresenter.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

struct PanelFactory {
  using Done = std::function<void()>;

  std::function<std::unique_ptr<QWidget>(KessaModel&, const kessa::FileEntry&, Done)> history;
  std::function<std::unique_ptr<QWidget>(KessaModel&, Done)> offlineFiles;
  std::function<std::unique_ptr<QWidget>(KessaModel&, Done)> savedChanges;
  std::function<std::unique_ptr<QWidget>(KessaModel&, EditIntent, Done)> editDrive;
  std::function<std::unique_ptr<QWidget>(KessaModel&, Done)> accessKeys;

  // EditView and AccessKeysView in their slots, a placeholder in every other.
  static PanelFactory withAccountSheets();
  // The placeholder sheet titled `title`.
  static std::unique_ptr<QWidget> placeholder(const QString& title, Done done);
};

}  // namespace varnex
