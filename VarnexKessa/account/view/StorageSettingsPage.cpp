#include "VarnexKessa/account/view/StorageSettingsPage.h"

#include <QLabel>
#include <QVBoxLayout>
#include <string>

#include "VarnexKessa/account/StorageSettingsPresenter.h"
#include "VarnexKessa/account/view/SettingsLayout.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

StorageSettingsPage::StorageSettingsPage(KessaModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  // Later: a row's button mounts its drive, which changes the rows and would delete the button
  // while it reports its click.
  const auto rebuild = [this](const auto&) {
    ViewParts::later(model_.executor(), *this, [this] { build(); });
  };
  // The drives with their mount states and whether each is mounted, derived by the model.
  subscriptions_.push_back(model_.catalog.listed.subscribe(rebuild));
  new QVBoxLayout(this);
  build();
}

std::vector<QString> StorageSettingsPage::driveDetails() const {
  std::vector<QString> details;
  for (QWidget* row : rows_) details.push_back(row->findChildren<QLabel*>().back()->text());
  return details;
}

void StorageSettingsPage::build() {
  auto* page = static_cast<QVBoxLayout*>(layout());
  SettingsLayout::clear(page);
  buttons_.clear();
  rows_.clear();
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(26);
  page->addWidget(SettingsLayout::groupHeader(StorageSettingsPresenter::kTitle));
  const ModelCatalog& catalog = model_.catalog;
  const auto rows = StorageSettingsPresenter::rows(
      catalog.drives.get(),
      [&catalog](const std::string& drive) { return catalog.mounted.get().contains(drive); });
  for (const StorageSettingsPresenter::Row& shown : rows) {
    auto* button = new FlatButton(QString::fromStdString(shown.button), false);
    connect(button, &QAbstractButton::clicked, this,
            [this, id = shown.drive] { model_.mountDrive(id, std::nullopt, true, false); });
    QWidget* row = SettingsLayout::row(QString::fromStdString(shown.name),
                                       QString::fromStdString(shown.detail), button);
    buttons_.push_back(button);
    rows_.push_back(row);
    page->addWidget(row);
    page->addWidget(SettingsLayout::divider());
  }
  // In the page's own size, not the smaller note size.
  QLabel* note =
      TextLabel::make(13, QFont::Normal, Theme::current().muted, StorageSettingsPresenter::kNote);
  note->setWordWrap(true);
  page->addWidget(note);
}

}  // namespace varnex
