/*
 * Keeps the dialogs on screen equal to the presenter's state. The presenter's changed hook runs
 * refresh(), which compares the sheet wanted with the one last shown, swaps the dialog when they
 * differ, and then brings the error alert and the rename dialog in line. The other direction runs
 * through each dialog's finished signal, which clears the pointer here and then tells the
 * presenter. A dialog withdrawn by the presenter is disconnected first, so that its closing is not
 * reported back as the user's.
 */
#include "VarnexKessa/browser/view/BrowserSheetsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VarnexKessa/account/view/SheetParts.h"
#include "VarnexKessa/browser/view/MoveSheetView.h"
#include "VarnexKessa/browser/view/NameSheetView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "VarnexKessa/shell/SheetDialog.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

using Sheet = BrowserSheetsPresenter::Sheet;

namespace {

// A sheet holding content made elsewhere.
QDialog* hosting(std::unique_ptr<QWidget> content, QWidget& window) {
  auto* dialog = new SheetDialog(&window);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(SheetDialog::kBorder, SheetDialog::kBorder, SheetDialog::kBorder,
                             SheetDialog::kBorder);
  // The dialog follows its content's size hint, so it resizes with the content and the user cannot
  // resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // The layout gives the content to the dialog as its parent, which from here on deletes it.
  layout->addWidget(content.release());
  return dialog;
}

}  // namespace

BrowserSheetFactory BrowserSheetFactory::placeholders() {
  return {
      .history = [](const kessa::FileEntry&,
                    Done done) { return placeholder("Version history", std::move(done)); },
      .settings = [](Done done) { return placeholder("Settings", std::move(done)); },
      .savedChanges = [](Done done) { return placeholder("Saved changes", std::move(done)); },
  };
}

std::unique_ptr<QWidget> BrowserSheetFactory::placeholder(const QString& title, Done done) {
  auto sheet = std::make_unique<QWidget>();
  const Palette& colours = Theme::current();
  auto* layout = sheetPanel(*sheet, 420, 20);
  layout->addWidget(sheetText(title, Theme::font(23, QFont::Medium), colours.ink));
  layout->addWidget(sheetText("This panel is not available yet.", Theme::font(13), colours.muted));
  auto* button = new FlatButton("Done", true);
  layout->addWidget(button, 0, Qt::AlignRight);
  // The sheet is the connection's context, so `done` can no longer be called once the sheet is
  // gone.
  QObject::connect(button, &QAbstractButton::clicked, sheet.get(), std::move(done));
  return sheet;
}

BrowserSheetsView::BrowserSheetsView(BrowserSheetsPresenter& sheets, QWidget& window,
                                     BrowserSheetFactory factory)
    : QObject(&window), sheets_(sheets), window_(window), factory_(std::move(factory)) {
  sheets_.changed = [this] { refresh(); };
  refresh();
}

// The hook holds `this`, so it is cleared before anything else. The dialogs belong to the window
// rather than to this object and are deleted here; one that has already gone with the window reads
// as null and is skipped.
BrowserSheetsView::~BrowserSheetsView() {
  sheets_.changed = nullptr;
  for (QWidget* up : {static_cast<QWidget*>(sheet_), static_cast<QWidget*>(alert_),
                      static_cast<QWidget*>(rename_)}) {
    if (!up) continue;
    up->disconnect(this);
    delete up;
  }
}

void BrowserSheetsView::refresh() {
  const Shown wanted{sheets_.sheet(),
                     sheets_.sheet() == Sheet::editor ? sheets_.editorID() : std::nullopt};
  // A change of edit counts as a new sheet: going from the editor on edit A to the editor on edit
  // B replaces the dialog although the kind is the same. The second test covers a sheet that is
  // still wanted but has no dialog, after the user closed it or when none could be made; it is
  // tried again at each refresh.
  if (!(wanted == shown_) || (wanted.kind != Sheet::none && !sheet_)) {
    closeSheet();
    shown_ = wanted;
    if (wanted.kind != Sheet::none) {
      sheet_ = makeSheet(wanted);
      if (sheet_) {
        sheet_->setAttribute(Qt::WA_DeleteOnClose);
        sheet_->setWindowModality(Qt::WindowModal);
        // A close by the user (Escape, the window's button) writes back.
        connect(sheet_, &QDialog::finished, this, [this, kind = wanted.kind] {
          // Cleared before the presenter is told, so a refresh() set off by that call does not
          // take the closing dialog for one still up.
          sheet_ = nullptr;
          sheets_.closeSheet(kind);
        });
        sheet_->open();
      }
    }
  }
  refreshAlerts();
}

QDialog* BrowserSheetsView::makeSheet(const Shown& shown) {
  // "Done" only tells the presenter; the dialog itself goes when refresh() finds its sheet
  // withdrawn.
  const auto done = [this, kind = shown.kind] { sheets_.closeSheet(kind); };
  switch (shown.kind) {
    case Sheet::editor:
      if (NameSheetPresenter* name = sheets_.nameSheet()) return new NameSheetView(*name, &window_);
      if (MoveSheetPresenter* move = sheets_.moveSheet()) {
        move->shown();
        return new MoveSheetView(*move, &window_);
      }
      return nullptr;
    case Sheet::history:
      // Without a factory the sheet has no dialog, and the presenter is not told.
      if (!factory_.history) return nullptr;
      // The presenter must hold an entry for as long as it reports the history sheet.
      return hosting(factory_.history(*sheets_.historyEntry(), done), window_);
    case Sheet::settings:
      return factory_.settings ? hosting(factory_.settings(done), window_) : nullptr;
    case Sheet::savedChanges:
      return factory_.savedChanges ? hosting(factory_.savedChanges(done), window_) : nullptr;
    case Sheet::none:
      break;
  }
  return nullptr;
}

void BrowserSheetsView::closeSheet() {
  if (!sheet_) return;
  QDialog* closing = sheet_;
  sheet_ = nullptr;
  closing->disconnect(this);
  // Later: the close may come from inside one of the dialog's own signals.
  closing->hide();
  // hide() neither emits finished nor sets off WA_DeleteOnClose, so the deletion is asked for
  // here.
  closing->deleteLater();
}

void BrowserSheetsView::refreshAlerts() {
  if (sheets_.showsErrorAlert() && !alert_) {
    alert_ = makeErrorAlert(window_, QString::fromStdString(sheets_.errorMessage()));
    // "OK" and every other close dismiss the error.
    connect(alert_, &QDialog::finished, this, [this] {
      alert_ = nullptr;
      sheets_.dismissError();
    });
    alert_->open();
  }
  if (alert_) {
    if (sheets_.showsErrorAlert()) {
      // A new message replaces the text of the alert already up; no second alert is opened.
      alert_->setInformation(QString::fromStdString(sheets_.errorMessage()));
    } else {
      AlertSheet* closing = alert_;
      alert_ = nullptr;
      // close() on a dialog emits finished, which would dismiss an error the presenter has already
      // withdrawn.
      closing->disconnect(this);
      closing->close();
    }
  }

  if (sheets_.showsRenameLocation() && !rename_) {
    // The drive's name is read once, as the dialog is made; later refreshes leave the field alone,
    // so they cannot overwrite what is being typed.
    rename_ = makeRenameLocation(window_, QString::fromStdString(sheets_.driveName()));
    auto* field = rename_->findChild<FlatField*>("name");
    auto* cancel = rename_->findChild<FlatButton*>("cancel");
    auto* rename = rename_->findChild<FlatButton*>("rename");
    // textEdited reports the user's typing only, not setText().
    connect(field, &QLineEdit::textEdited, this,
            [this](const QString& typed) { sheets_.setDriveName(typed.toStdString()); });
    connect(cancel, &QAbstractButton::clicked, rename_, &QDialog::reject);
    connect(rename, &QAbstractButton::clicked, rename_, &QDialog::accept);
    connect(field, &QLineEdit::returnPressed, rename_, &QDialog::accept);
    // Both buttons, Return and Escape all end here: only Accepted renames, and every other result
    // cancels. The text is copied while the dialog and its field still exist, before the presenter
    // is called.
    connect(rename_, &QDialog::finished, this, [this, field](int result) {
      const std::string typed = field->text().toStdString();
      rename_ = nullptr;
      if (result == QDialog::Accepted) {
        sheets_.renameLocation(typed);
      } else {
        sheets_.cancelRenameLocation();
      }
    });
    rename_->open();
  } else if (!sheets_.showsRenameLocation() && rename_) {
    QDialog* closing = rename_;
    rename_ = nullptr;
    closing->disconnect(this);
    closing->close();
  }
}

AlertSheet* BrowserSheetsView::makeErrorAlert(QWidget& window, const QString& message) {
  return new AlertSheet(&window, BrowserSheetsPresenter::kErrorTitle, message,
                        {BrowserSheetsPresenter::kOk}, 0);
}

QDialog* BrowserSheetsView::makeRenameLocation(QWidget& window, const QString& name) {
  auto* dialog = new SheetDialog(&window);
  dialog->setWindowTitle(BrowserSheetsPresenter::kRenameLocation);
  const Palette& colours = Theme::current();
  auto* layout = sheetPanel(*dialog, 340, 16);
  layout->addWidget(sheetText(BrowserSheetsPresenter::kRenameLocation,
                              Theme::font(14, QFont::DemiBold), colours.ink));
  auto* field = new FlatField(BrowserSheetsPresenter::kNamePlaceholder);
  // refreshAlerts() finds the field and the two buttons by their object names, so these must match
  // the names it looks up.
  field->setObjectName("name");
  field->setAccessibleName(BrowserSheetsPresenter::kNamePlaceholder);
  field->setText(name);
  layout->addWidget(field);
  auto* buttons = new QHBoxLayout;
  auto* cancel = new FlatButton(BrowserSheetsPresenter::kCancel, false);
  auto* rename = new FlatButton(BrowserSheetsPresenter::kRename, true);
  cancel->setObjectName("cancel");
  rename->setObjectName("rename");
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(rename);
  layout->addLayout(buttons);
  return dialog;
}

}  // namespace varnex
