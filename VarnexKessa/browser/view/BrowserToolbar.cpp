/*
 * Lays out the browser's commands in one row and passes each click to the presenter, except the
 * trash button, which runs the confirmation callback. State comes back through apply(), which sets
 * what is visible, enabled and checked and keeps a copy of the state. The sort menu is built from
 * that copy each time it opens, so apply() must have run for its ticks to be right. Both menus go
 * through popupUnder(), which keeps at most one alive.
 */
#include "VarnexKessa/browser/view/BrowserToolbar.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>

#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/browser/BrowserTexts.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/browser/view/ThemedMenu.h"
#include "VarnexKessa/browser/view/ViewModeButton.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

BrowserToolbar::BrowserToolbar(BrowserViewPresenter& presenter, std::function<void()> confirmDelete,
                               QWidget* parent)
    : QWidget(parent), presenter_(presenter), confirmDelete_(std::move(confirmDelete)) {
  // The icons and the count take their colours here, once; apply() does not renew them.
  const Palette& theme = Theme::current();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  import_ = new FlatButton("Import", false);
  connect(import_, &QAbstractButton::clicked, this, [this] { presenter_.chooseUpload(); });
  create_ = new IconButton(IconRegistry::icon("plus", theme.ink), "Create");
  connect(create_, &QAbstractButton::clicked, this, [this] {
    auto* menu = new ThemedMenu(this);
    menu->addAction("New folder", this, [this] { presenter_.newFolder(); });
    popupUnder(create_, menu);
  });

  // Open, trash and the count share one parent, so a single setVisible() shows or hides all three.
  selectionGroup_ = new QWidget;
  auto* group = new QHBoxLayout(selectionGroup_);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(8);
  auto* open = new FlatButton("Open", false);
  connect(open, &QAbstractButton::clicked, this, [this] { presenter_.openSelected(); });
  trash_ = new IconButton(IconRegistry::icon("trash", theme.ink), "Delete selected files");
  connect(trash_, &QAbstractButton::clicked, this, [this] {
    if (confirmDelete_) confirmDelete_();
  });
  count_ = TextLabel::make(11, QFont::Normal, theme.muted);
  group->addWidget(open);
  group->addWidget(trash_);
  group->addWidget(count_);

  sort_ = new IconButton(IconRegistry::icon("line.3.horizontal.decrease", theme.ink), "Sort files");
  connect(sort_, &QAbstractButton::clicked, this, [this] { openSortMenu(); });
  gridButton_ = new ViewModeButton("square.grid.2x2", "Grid view");
  listButton_ = new ViewModeButton("list.bullet", "List view");
  connect(gridButton_, &QAbstractButton::clicked, this, [this] { presenter_.setGrid(true); });
  connect(listButton_, &QAbstractButton::clicked, this, [this] { presenter_.setGrid(false); });
  // The text is passed with its length, so it need not end in a zero.
  auto* finder = new FlatButton(QString::fromUtf8(LinuxTexts::kOpenInFinder.onLinux.data(),
                                                  LinuxTexts::kOpenInFinder.onLinux.size()),
                                false);
  connect(finder, &QAbstractButton::clicked, this, [this] { presenter_.openInFileManager(); });

  layout->addWidget(import_);
  layout->addWidget(create_);
  layout->addWidget(selectionGroup_);
  layout->addStretch();
  layout->addWidget(sort_);
  layout->addWidget(gridButton_);
  layout->addWidget(listButton_);
  layout->addWidget(finder);
}

void BrowserToolbar::apply(const BrowserViewState& state) {
  state_ = state;
  import_->setEnabled(!state.choosingImport && state.connected && !state.selectedDrive.empty());
  std::size_t selected = 0;
  // Adds 1 for each visible entry that is selected. Selected ids no longer in the listing do not
  // count: with a, b and c selected and only a and b visible, the count is 2.
  for (const auto& entry : state.visible) selected += state.selection.ids.contains(entry.id());
  selectionGroup_->setVisible(selected > 0);
  trash_->setEnabled(!state.operation);
  count_->setText(QString::fromStdString(BrowserTexts::selectedCount(selected)));
  // The view buttons show the setting; they are not exclusive by themselves.
  gridButton_->setChecked(state.grid);
  listButton_->setChecked(!state.grid);
}

// The previous menu is deleted here rather than when it closes; the pointer is null if it has
// already gone. popup() returns at once, so the caller gets a menu that is still on show, its
// corner at the button's lower left.
QMenu* BrowserToolbar::popupUnder(QWidget* button, QMenu* menu) {
  delete menu_;
  menu_ = menu;
  menu->popup(button->mapToGlobal(QPoint(0, button->height())));
  return menu;
}

QMenu* BrowserToolbar::openSortMenu() {
  auto* menu = new ThemedMenu(this);
  menu->addSection("Sort by");
  // The group is exclusive by default, so choosing one key unticks the others.
  auto* keys = new QActionGroup(menu);
  for (const std::string& key : browserSortKeys()) {
    QAction* action = menu->addAction(QString::fromStdString(key));
    action->setCheckable(true);
    action->setChecked(key == state_.sort);
    keys->addAction(action);
    // `key` is copied, since the action fires after the loop has ended. triggered comes from the
    // user's choice and not from setChecked(), so building the menu changes no setting.
    connect(action, &QAction::triggered, this, [this, key] { presenter_.setSort(key); });
  }
  menu->addSeparator();
  QAction* ascending = menu->addAction("Ascending");
  ascending->setCheckable(true);
  ascending->setChecked(state_.ascending);
  // `on` is the tick's state after the click, so it is passed on as the new setting.
  connect(ascending, &QAction::triggered, this, [this](bool on) { presenter_.setAscending(on); });
  QAction* folders = menu->addAction("Folders on top");
  folders->setCheckable(true);
  folders->setChecked(state_.foldersFirst);
  connect(folders, &QAction::triggered, this, [this](bool on) { presenter_.setFoldersFirst(on); });
  return popupUnder(sort_, menu);
}

}  // namespace varnex
