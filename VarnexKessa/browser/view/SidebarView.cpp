/*
 * Shows the sidebar and turns its clicks into calls on BrowserViewPresenter. The constructor
 * builds the fixed parts, while the location rows come from apply(), which receives the whole
 * browser state, keeps a copy and updates the widgets. rebuildRows() replaces the rows only when
 * the drives' ids, names or order change. The rows and the kept state's drives run in parallel by
 * index, and the menus read that kept state when they open.
 */
#include "VarnexKessa/browser/view/SidebarView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTransform>
#include <QVBoxLayout>

#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/browser/BrowserTexts.h"
#include "VarnexKessa/browser/LocationMenuItems.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/browser/view/LineSeparator.h"
#include "VarnexKessa/browser/view/SidebarButton.h"
#include "VarnexKessa/browser/view/SidebarFooter.h"
#include "VarnexKessa/browser/view/ThemedMenu.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ThemedIcon.h"

namespace varnex {

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// The ellipsis stood on its end, so that its dots run down.
QIcon standingEllipsis(const QColor& colour) {
  return ThemedIcon::make(
      [](const QColor& shade, int pixels, double ratio) {
        // The turned copy is given the ratio again, so that it is drawn at its logical size on a
        // dense screen.
        QPixmap turned = IconRegistry::pixmap("ellipsis", shade, pixels, ratio)
                             .transformed(QTransform().rotate(90));
        turned.setDevicePixelRatio(ratio);
        return turned;
      },
      colour);
}

}  // namespace

// Builds everything except the location rows and shows no state yet; the first apply() does that.
SidebarView::SidebarView(BrowserViewPresenter& presenter, QWidget* parent)
    : QWidget(parent), presenter_(presenter) {
  setFixedWidth(kWidth);
  const Palette& theme = Theme::current();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(4);

  pinned_ = new SidebarButton("pin", "Pinned", 36);
  connect(pinned_, &QAbstractButton::clicked, this, [this] { presenter_.togglePinnedOnly(); });
  layout->addWidget(pinned_);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(10, 16, 10, 0);
  header->addWidget(TextLabel::make(13, QFont::Normal, theme.muted, "Locations"));
  header->addStretch();
  newLocation_ = new IconButton(IconRegistry::icon("plus", theme.ink), "New location");
  connect(newLocation_, &QAbstractButton::clicked, this, [this] { presenter_.newLocation(); });
  header->addWidget(newLocation_);
  layout->addLayout(header);

  // The rows have a layout of their own, so rebuilding them leaves the header above and the
  // stretch below untouched.
  rowsLayout_ = new QVBoxLayout;
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(4);
  layout->addLayout(rowsLayout_);
  layout->addStretch();

  search_ = new SidebarButton("magnifyingglass", "Search", 44);
  search_->setTrailingText(text(std::string(LinuxTexts::kSearchKey.onLinux)));
  connect(search_, &QAbstractButton::clicked, this, [this] { presenter_.search(); });
  layout->addWidget(search_);
  status_ = new SidebarButton("externaldrive", "Status", 36);
  connect(status_, &QAbstractButton::clicked, this, [this] { presenter_.showStatusPanel(); });
  // Hidden until a state passed to apply() asks for it.
  status_->setVisible(false);
  layout->addWidget(status_);
  // An empty holder without margins, which reserves the place between the status button and the
  // line for a widget added later.
  reminderSlot_ = new QWidget;
  reminderSlot_->setLayout(new QVBoxLayout);
  reminderSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(reminderSlot_);
  layout->addWidget(new LineSeparator(Qt::Horizontal));
  footer_ = new SidebarFooter;
  connect(footer_, &QAbstractButton::clicked, this, [this] { presenter_.showSettings(); });
  layout->addWidget(footer_);
}

void SidebarView::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Theme::current().panel);
}

// Brings the widgets in line with the given state. The comparison with the previous drives must
// come before state_ is overwritten, or no change would ever be found. The sizes are compared
// first because std::equal, given only the start of the second range, would read past a shorter
// one. A renamed drive rebuilds the rows; one that was merely mounted keeps its row and gets a new
// dot.
void SidebarView::apply(const BrowserViewState& state) {
  const bool rowsChanged =
      state.drives.size() != state_.drives.size() ||
      !std::equal(state.drives.begin(), state.drives.end(), state_.drives.begin(),
                  [](const SidebarDrive& a, const SidebarDrive& b) {
                    return a.id == b.id && a.name == b.name;
                  });
  state_ = state;
  pinned_->setHighlighted(state.pinnedOnly);
  pinned_->setEnabled(state.connected);
  newLocation_->setEnabled(state.connected);
  // Afterwards rows_ has one entry for each drive in the same order, which the index in the loop
  // below relies on.
  if (rowsChanged || rows_.empty()) rebuildRows(state);
  const Palette& theme = Theme::current();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const SidebarDrive& drive = state.drives[i];
    rows_[i].button->setEnabled(state.connected);
    // With the pinned filter on, no drive is highlighted, so "Pinned" and a drive are not marked
    // together.
    rows_[i].button->setHighlighted(drive.id == state.selectedDrive && !state.pinnedOnly);
    // An unmounted drive gets the muted colour at 0.4 opacity, a mounted one a solid green; the
    // tooltip gives the status in words.
    QColor dot = theme.muted;
    if (drive.mounted)
      dot = QColor(0x34, 0xC7, 0x59);
    else
      dot.setAlphaF(0.4f);
    rows_[i].button->setDot(dot, text(drive.mountStatus));
  }
  footer_->setStatus(text(BrowserTexts::sidebarStatus(state)));
  status_->setVisible(state.showsStatusPanel);
}

// Drops the old rows and makes one per drive. Button and menu are children of the line widget, so
// deleting that removes both and takes the line out of the layout. rows_ is cleared right after,
// as its pointers are then dangling.
void SidebarView::rebuildRows(const BrowserViewState& state) {
  for (Row& row : rows_) {
    delete row.button->parentWidget();
  }
  rows_.clear();
  const Palette& theme = Theme::current();
  for (const SidebarDrive& drive : state.drives) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* button = new SidebarButton("externaldrive", text(drive.name), 36);
    auto* menu = new IconButton(standingEllipsis(theme.ink), text(drive.name + " menu"));
    menu->setFixedSize(28, 36);
    layout->addWidget(button);
    layout->addWidget(menu);
    // The handlers run long after this call, so they capture a copy of the id instead of a
    // reference into the state.
    const std::string id = drive.id;
    connect(button, &QAbstractButton::clicked, this, [this, id] { presenter_.selectDrive(id); });
    connect(menu, &QAbstractButton::clicked, this, [this, id] { openLocationMenu(id); });
    line->setContextMenuPolicy(Qt::CustomContextMenu);
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    // Looks the drive up by id when the menu is requested, so the menu reflects the latest state
    // rather than the one the row was built from. The position is relative to the button and has
    // to be mapped to the screen; an id no longer present opens nothing.
    auto context = [this, id, button](QPoint at) {
      for (const SidebarDrive& known : state_.drives)
        if (known.id == id) showMenu(known, button->mapToGlobal(at));
    };
    // This signal is sent only under the CustomContextMenu policy set above.
    connect(button, &QWidget::customContextMenuRequested, this, context);
    rowsLayout_->addWidget(line);
    rows_.push_back({drive.id, button, menu});
  }
}

// Opens the drive's menu with its top left corner at the bottom left of the row's menu button, and
// returns nullptr when no row has the id.
QMenu* SidebarView::openLocationMenu(const std::string& id) {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id)
      return showMenu(state_.drives[i],
                      rows_[i].menu->mapToGlobal(QPoint(0, rows_[i].menu->height())));
  return nullptr;
}

// Builds a fresh menu each time, after deleting the previous one, so a pointer returned earlier is
// invalid after the next call. The view is the new menu's parent and so owns it.
QMenu* SidebarView::showMenu(const SidebarDrive& drive, QPoint at) {
  delete menu_;
  menu_ = new ThemedMenu(this);
  const Palette& theme = Theme::current();
  // Copied because `drive` refers into state_, which an apply() while the menu is open would
  // replace.
  const std::string id = drive.id;
  // The items depend on whether the drive is mounted and the browser connected, both as of the
  // moment of opening.
  for (const LocationMenuItem& item : LocationMenuItems::of(drive.mounted, state_.connected)) {
    if (item.separatorBefore) menu_->addSeparator();
    QAction* action = menu_->addAction(
        IconRegistry::icon(item.symbol, item.destructive ? theme.danger : theme.ink),
        text(item.title));
    action->setEnabled(item.enabled);
    // The action is captured by value, since `item` does not outlive the loop. Each case returns,
    // so none runs into the next; a new LocationMenuAction needs its own case here, or choosing it
    // does nothing.
    connect(action, &QAction::triggered, this, [this, id, chosen = item.action] {
      switch (chosen) {
        case LocationMenuAction::open:
          return presenter_.selectDrive(id);
        case LocationMenuAction::showInFileManager:
          return presenter_.showDriveInFileManager(id);
        case LocationMenuAction::openTerminal:
          return presenter_.openTerminal(id);
        case LocationMenuAction::copyPath:
          return presenter_.copyPath(id);
        case LocationMenuAction::rename:
          return presenter_.renameDrive(id);
        case LocationMenuAction::eject:
          return presenter_.eject(id);
        case LocationMenuAction::mount:
          return presenter_.mount(id);
        case LocationMenuAction::deleteDrive:
          return presenter_.deleteDrive(id);
      }
    });
  }
  // popup() shows the menu and returns at once, unlike exec(), so the caller receives it while it
  // is open.
  menu_->popup(at);
  return menu_;
}

}  // namespace varnex
