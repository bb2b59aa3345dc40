/*
 * Lists the account's drives and the model's error, and offers the buttons to mount, open and
 * reach the settings. The constructor builds the fixed frame once; apply() then remakes the drive
 * rows and the error line from the model's current values, first by hand and later at each
 * reported change. The buttons never touch the view: they call the model or set one of its flags,
 * and the result comes back through the subscriptions.
 */
#include "VarnexKessa/WorkspacePlaceholder.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/VarnexMark.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

namespace {

QLabel* text(const QString& content, const QFont& font, const QColor& colour) {
  return ViewParts::label(content, font, colour);
}

}  // namespace

WorkspacePlaceholder::WorkspacePlaceholder(KessaModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      list_(new QWidget),
      settings_(new FlatButton("Settings", false)),
      error_(text(QString(), Theme::font(12), Theme::current().danger)) {
  const Palette& colours = Theme::current();
  ViewParts::fill(*this, colours.background);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 24, 28, 24);
  layout->setSpacing(18);
  auto* bar = new QHBoxLayout;
  bar->setSpacing(10);
  bar->addWidget(new VarnexMark(20), 0, Qt::AlignVCenter);
  bar->addWidget(text("Varnex Kessa", Theme::font(15, QFont::Medium), colours.ink), 0,
                 Qt::AlignVCenter);
  bar->addStretch();
  bar->addWidget(settings_);
  layout->addLayout(bar);
  layout->addWidget(text("Drives", Theme::font(13, QFont::Medium), colours.muted));
  auto* rows = new QVBoxLayout(list_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(10);
  layout->addWidget(list_);
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(error_);
  layout->addStretch();

  connect(settings_, &QAbstractButton::clicked, this,
          [this] { model_.surfaces.showSettings.set(true); });
  // One handler serves all three subscriptions. It ignores the reported value, because apply()
  // reads everything from the model again.
  const auto follow = [this](auto&) { apply(); };
  // The drives with their mount states and whether each is mounted, derived by the model.
  subscriptions_.push_back(model_.catalog.listed.subscribe(follow));
  subscriptions_.push_back(model_.surfaces.busy.subscribe(follow));
  subscriptions_.push_back(model_.surfaces.error.subscribe(follow));
  apply();
}

void WorkspacePlaceholder::apply() {
  const Palette& colours = Theme::current();
  // A handful of drives: the rows are made again at each change. The old ones go later, as a
  // change may come from a click on one of their buttons.
  ViewParts::retire(*list_->layout(), shown_);
  // The entries point into the widgets just retired, so they go at the same time. Pointers taken
  // from rows() must not be kept across a change.
  rows_.clear();
  if (model_.catalog.listed.get().empty()) {
    // The notice is kept in `shown_` so that the next change retires it like a row, but it gets no
    // entry in `rows_`: rows() stays empty without drives.
    shown_.push_back(text("No drives yet.", Theme::font(14), colours.muted));
    list_->layout()->addWidget(shown_.back());
  }
  for (const auto& [drive, status, mounted] : model_.catalog.listed.get()) {
    QWidget* row = ViewParts::symbolLine(
        "externaldrive", QString::fromStdString(drive.name + " · " + status), Theme::font(14));
    // The cast is unchecked: it relies on symbolLine() giving its row a horizontal layout. The
    // label below is found by its object name, "text", and would be null under another name.
    auto* line = static_cast<QHBoxLayout*>(row->layout());
    auto* label = row->findChild<QLabel*>("text");
    auto* mount = new FlatButton("Mount", true);
    auto* open = new FlatButton("Open", false);
    // The flag and the status are both tested. With `mounted` false and the status kMounting, for
    // example, both buttons are off: Mount because the work has begun, Open because there is
    // nothing to open yet.
    mount->setEnabled(!mounted && status != ModelCatalog::kMounting &&
                      status != ModelCatalog::kMounted && model_.catalog.mountAvailable.get());
    open->setEnabled(mounted);
    // A copy for the lambdas, which run long after this loop, when the list that `drive` refers to
    // may have been replaced.
    const std::string id = drive.id;
    connect(mount, &QAbstractButton::clicked, this,
            [this, id] { model_.mountDrive(id, std::nullopt, false, false); });
    // The same call as for Mount, except that the third argument is true.
    connect(open, &QAbstractButton::clicked, this,
            [this, id] { model_.mountDrive(id, std::nullopt, true, false); });
    line->addWidget(mount);
    line->addWidget(open);
    list_->layout()->addWidget(row);
    shown_.push_back(row);
    rows_.push_back({drive.id, label, mount, open});
  }
  const std::optional<std::string>& error = model_.surfaces.error.get();
  error_->setText(QString::fromStdString(error.value_or("")));
  // A hidden label takes no room in the layout, so no gap is left when there is no error.
  error_->setVisible(error.has_value());
}

}  // namespace varnex
