// Puts up over the browser's window what the sheet presenter says is up, one sheet at a time as
// a window-modal dialog: the name or move sheet of the edit on show (a new dialog per edit), and
// the history, settings and saved-changes sheets from the factories given; beside them the error
// alert (the app's AlertSheet "Couldn’t complete the action" with "OK") and the "Rename location"
// dialog (a field with the placeholder "Name", "Cancel" and "Rename"). A dialog the user closes
// tells the presenter; one the presenter withdraws is closed here. Main thread only; the
// presenter and the window must outlive it.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/browser/BrowserSheetsPresenter.h"
#include "VarnexKessa/shell/AlertSheet.h"

namespace varnex {

// Makes the sheets other parts of the app own; each gets `done`, which closes the sheet.
struct BrowserSheetFactory {
  using Done = std::function<void()>;
  std::function<std::unique_ptr<QWidget>(const kessa::FileEntry&, Done)> history;
  std::function<std::unique_ptr<QWidget>(Done)> settings;
  std::function<std::unique_ptr<QWidget>(Done)> savedChanges;

  // A placeholder for every sheet: its title, a line that it is not here yet, and "Done".
  static BrowserSheetFactory placeholders();
  static std::unique_ptr<QWidget> placeholder(const QString& title, Done done);
};

class BrowserSheetsView : public QObject {
 public:
  BrowserSheetsView(BrowserSheetsPresenter& sheets, QWidget& window, BrowserSheetFactory factory);
  ~BrowserSheetsView() override;

  // What is up now, for tests and pictures.
  QDialog* sheet() const { return sheet_; }
  AlertSheet* errorAlert() const { return alert_; }
  QDialog* renameLocation() const { return rename_; }

  // Brings the dialogs in line with the presenter.
  void refresh();

  // The error alert with `message`, and the rename-location dialog with `name` in its field
  // (its object names: "name", "cancel", "rename"), over `window`; not yet open.
  static AlertSheet* makeErrorAlert(QWidget& window, const QString& message);
  static QDialog* makeRenameLocation(QWidget& window, const QString& name);

 private:
  // The sheet's identity: its kind and, for the editor, its edit.
  struct Shown {
    BrowserSheetsPresenter::Sheet kind = BrowserSheetsPresenter::Sheet::none;
    std::optional<kessa::Uuid> edit;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  QDialog* makeSheet(const Shown& shown);
  void closeSheet();
  void refreshAlerts();

  BrowserSheetsPresenter& sheets_;
  QWidget& window_;
  BrowserSheetFactory factory_;
  Shown shown_;
  QPointer<QDialog> sheet_;
  QPointer<AlertSheet> alert_;
  QPointer<QDialog> rename_;
};

}  // namespace varnex
