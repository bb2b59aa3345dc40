/*
 * Supplies the functions that build the launcher's sheets, each call making a new widget that the
 * caller owns. Two slots construct real views on the model; the other three ignore the model and
 * differ only in the title they pass to the shared placeholder.
 */
#include "VarnexKessa/launcher/view/PanelFactory.h"

#include <QLabel>
#include <QVBoxLayout>

#include "VarnexKessa/account/view/AccessKeysView.h"
#include "VarnexKessa/account/view/EditView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

// The unique_ptr owns the sheet, and the layout makes the labels and the button its children, so
// deleting the sheet frees them all. With an empty done the button does nothing.
std::unique_ptr<QWidget> PanelFactory::placeholder(const QString& title, Done done) {
  const Palette& colours = Theme::current();
  auto sheet = std::make_unique<QWidget>();
  sheet->setFixedWidth(420);
  auto* layout = new QVBoxLayout(sheet.get());
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(16);
  auto* heading = new QLabel(title);
  heading->setFont(Theme::font(20, QFont::Medium));
  auto* line = new QLabel("This panel is not available in this build yet.");
  line->setFont(Theme::font(13));
  line->setWordWrap(true);
  // Changes a copy of the label's palette, so only its text colour differs from the default.
  QPalette muted = line->palette();
  muted.setColor(QPalette::WindowText, colours.muted);
  line->setPalette(muted);
  auto* close = new FlatButton("Done", true);
  QObject::connect(close, &FlatButton::clicked, close, [done] {
    if (done) done();
  });
  layout->addWidget(heading);
  layout->addWidget(line);
  layout->addWidget(close, 0, Qt::AlignRight);
  return sheet;
}

PanelFactory PanelFactory::withAccountSheets() {
  PanelFactory factory;
  // The title is built during the call, so the placeholder keeps no reference to the entry.
  factory.history = [](KessaModel&, const kessa::FileEntry& entry, Done done) {
    return placeholder(QString::fromStdString("Version history of " + entry.name()),
                       std::move(done));
  };
  factory.offlineFiles = [](KessaModel&, Done done) {
    return placeholder("Offline files", std::move(done));
  };
  factory.savedChanges = [](KessaModel&, Done done) {
    return placeholder("Saved changes", std::move(done));
  };
  // The view is returned as a QWidget pointer; deleting it that way works because QWidget's
  // destructor is virtual.
  factory.editDrive = [](KessaModel& model, EditIntent intent,
                         Done done) -> std::unique_ptr<QWidget> {
    return std::make_unique<EditView>(intent, model, std::move(done));
  };
  factory.accessKeys = [](KessaModel& model, Done done) -> std::unique_ptr<QWidget> {
    return std::make_unique<AccessKeysView>(model, std::move(done));
  };
  return factory;
}

}  // namespace varnex
