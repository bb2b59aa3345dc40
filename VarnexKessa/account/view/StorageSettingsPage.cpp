#include "VarnexKessa/account/view/StorageSettingsPage.h"

#include <QLabel>
#include <QVBoxLayout>
#include <string>

#include "VarnexKessa/account/view/SettingsLayout.h"
#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

StorageSettingsPage::StorageSettingsPage(KessaModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  const auto rebuild = [this](const auto&) {
    QMetaObject::invokeMethod(
        this, [this] { build(); }, Qt::QueuedConnection);
  };
  subscriptions_.push_back(model_.drives.subscribe(rebuild));
  subscriptions_.push_back(model_.mountStates.subscribe(rebuild));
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
  page->addWidget(SettingsLayout::groupHeader("Cloud storage"));
  const std::string_view openLabel = LinuxTexts::kOpenInFinder.onLinux;
  for (const kessa::Drive& drive : model_.drives.get()) {
    const std::string detail =
        std::to_string(drive.files) + " files \u00b7 " + ByteCountText::of(drive.size);
    auto* button = new FlatButton(
        model_.isMounted(drive.id)
            ? QString::fromUtf8(openLabel.data(), static_cast<qsizetype>(openLabel.size()))
            : QString("Mount"),
        false);
    connect(button, &QAbstractButton::clicked, this,
            [this, id = drive.id] { model_.mountDrive(id, std::nullopt, true, false); });
    QWidget* row = SettingsLayout::row(QString::fromStdString(drive.name),
                                       QString::fromStdString(detail), button);
    buttons_.push_back(button);
    rows_.push_back(row);
    page->addWidget(row);
    page->addWidget(SettingsLayout::divider());
  }
  // In the page's own size, not the smaller note size.
  QLabel* note = TextLabel::make(13, QFont::Normal, Theme::current().muted, kNote);
  note->setWordWrap(true);
  page->addWidget(note);
}

}  // namespace varnex
