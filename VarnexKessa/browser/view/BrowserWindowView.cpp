#include "VarnexKessa/browser/view/BrowserWindowView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "VarnexKessa/browser/BrowserTexts.h"
#include "VarnexKessa/browser/PanelStackRoom.h"
#include "VarnexKessa/browser/view/BreadcrumbBar.h"
#include "VarnexKessa/browser/view/BrowserToolbar.h"
#include "VarnexKessa/browser/view/DeleteConfirmation.h"
#include "VarnexKessa/browser/view/FileAreaView.h"
#include "VarnexKessa/browser/view/KeyboardCommandFilter.h"
#include "VarnexKessa/browser/view/LineSeparator.h"
#include "VarnexKessa/browser/view/SidebarView.h"
#include "VarnexKessa/browser/view/ThemedMenu.h"
#include "VarnexKessa/shell/BusySpinner.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

namespace {

// An empty place for a part built elsewhere: a vertical layout, hidden until it holds something.
QWidget* slot() {
  auto* place = new QWidget;
  auto* layout = new QVBoxLayout(place);
  layout->setContentsMargins(0, 0, 0, 0);
  place->hide();
  return place;
}

}  // namespace

BrowserWindowView::BrowserWindowView(BrowserViewPresenter& presenter, PreviewSource previews,
                                     QWidget* parent)
    : QWidget(parent), presenter_(presenter) {
  setAcceptDrops(true);
  const Palette& theme = Theme::current();
  setFont(Theme::font(13));
  setAutoFillBackground(true);
  const QPalette colours = ThemedMenu::palette();
  setPalette(colours);

  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  sidebar_ = new SidebarView(presenter_);
  root->addWidget(sidebar_);
  root->addWidget(new LineSeparator(Qt::Vertical));
  auto* right = new QVBoxLayout;
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  breadcrumbs_ = new BreadcrumbBar(presenter_);
  right->addWidget(breadcrumbs_);
  region_ = new QWidget;
  right->addWidget(region_, 1);
  root->addLayout(right, 1);

  auto* regionLayout = new QVBoxLayout(region_);
  regionLayout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  regionLayout->addWidget(scroll_);

  auto* column = new QWidget;
  column->setAutoFillBackground(true);
  column->setPalette(colours);
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(20, 20, 20, 20 + 24);
  stack->setSpacing(16);

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  title_ = TextLabel::make(20, QFont::DemiBold, theme.ink);
  subtitle_ = TextLabel::make(13, QFont::Normal, theme.muted);
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  header->addLayout(titles);
  header->addStretch();
  dropsNote_ = TextLabel::make(11, QFont::Normal, theme.muted);
  dropsNote_->setText("Preparing dropped files…");
  header->addWidget(dropsNote_);
  spinner_ = new BusySpinner;
  header->addWidget(spinner_);
  stack->addLayout(header);

  signIn_ = slot();
  signIn_->layout()->setContentsMargins(0, 40, 0, 40);
  stack->addWidget(signIn_);
  banners_ = slot();
  stack->addWidget(banners_);
  toolbar_ = new BrowserToolbar(presenter_, [this] { confirmDelete(); });
  stack->addWidget(toolbar_);
  savedChanges_ = slot();
  stack->addWidget(savedChanges_);
  error_ = TextLabel::make(13, QFont::Normal, theme.danger);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_->setWordWrap(true);
  stack->addWidget(error_);

  FileAreaActions actions;
  actions.select = [this](const BrowserSelection& selection) {
    presenter_.setSelection(selection);
  };
  actions.open = [this](const kessa::FileEntry& entry) { presenter_.open(entry); };
  actions.menu = [this](FileMenuAction action, const kessa::FileEntry& entry) {
    if (action == FileMenuAction::deleteEntries)
      confirmDelete();
    else
      presenter_.fileMenu(action, entry);
  };
  actions.menuState = [this](const kessa::FileEntry& entry) { return presenter_.menuState(entry); };
  actions.offlineCopy = [this](const kessa::FileEntry& entry) {
    return presenter_.offlineCopy(entry);
  };
  actions.dragOut = [this](const std::vector<std::string>& ids) {
    if (dragAndDrop.dragOut) dragAndDrop.dragOut(ids);
  };
  fileArea_ = new FileAreaView(std::move(actions), std::move(previews));
  // The file area takes what the column leaves below the parts above it, at least 260: a banner
  // or the error line does not push the page past the window's bottom with nothing there to
  // scroll to. The stretch after it keeps the parts at the top while it is hidden.
  fileArea_->setMinimumHeight(260);
  stack->addWidget(fileArea_, 1);
  stack->addStretch();
  scroll_->setWidget(column);
  // The toolbar scrolls with the column: the panels' room follows it.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { placeOverlays(); });

  // Over the region, not in the scrolled column; its panels scroll within it when even the least
  // they can show does not fit under the toolbar.
  panelStack_ = new QScrollArea(region_);
  panelStack_->setFrameShape(QFrame::NoFrame);
  panelStack_->setWidgetResizable(true);
  panelStack_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  panelStack_->viewport()->setAutoFillBackground(false);
  panelColumn_ = new QWidget;
  auto* panels = new QVBoxLayout(panelColumn_);
  panels->setContentsMargins(22, 22, 22, 22);
  panels->setSpacing(12);
  for (QWidget*& place : panels_) {
    place = slot();
    panels->addWidget(place, 0, Qt::AlignRight);
  }
  // The import panel sets its own width, wider when expanded.
  panels_[0]->setMaximumWidth(360);
  panels_[1]->setMaximumWidth(360);
  panelStack_->setWidget(panelColumn_);
  // Only the cards are drawn: the region shows between them.
  panelColumn_->setAutoFillBackground(false);
  region_->installEventFilter(this);
  // A panel that shows or grows asks its stack for a new layout: the stack is placed again.
  panelColumn_->installEventFilter(this);

  sheets_ = slot();
  sheets_->setParent(this);

  keys_ = std::make_unique<KeyboardCommandFilter>(
      *this, [this] { return presenter_.viewState().connected; },
      [this](BrowserCommand command) { run(command); });
  refresh();
}

BrowserWindowView::~BrowserWindowView() = default;

void BrowserWindowView::placePanel(int index, QWidget* panel) {
  panels_[index]->layout()->addWidget(panel);
  panels_[index]->setVisible(!panel->isHidden());
  panel->installEventFilter(this);
}

bool BrowserWindowView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
    for (QWidget* place : panels_)
      if (watched->parent() == place) place->setVisible(event->type() == QEvent::ShowToParent);
  }
  if (watched == region_ && event->type() == QEvent::Resize && stackScrolling_) {
    // A new room: the panels are measured again as they are when the stack does not scroll.
    stackScrolling_ = false;
    if (stackScrolls) stackScrolls(false);
  }
  if ((watched == region_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) ||
      (watched == panelColumn_ && event->type() == QEvent::LayoutRequest))
    placeOverlays();
  return QWidget::eventFilter(watched, event);
}

void BrowserWindowView::placeOverlays() {
  const int height = region_->height();
  QSize size = panelColumn_->sizeHint();
  // A panel with wrapping lines (the import panel's detail) is taller at its width than its hint.
  if (panelColumn_->hasHeightForWidth())
    size.setHeight(std::max(size.height(), panelColumn_->heightForWidth(size.width())));
  const int toolbarBottom =
      toolbar_->isVisible() ? toolbar_->mapTo(region_, QPoint(0, toolbar_->height())).y() : 0;
  const PanelStackRoom room = PanelStackRoom::place(height, toolbarBottom, size.height(),
                                                    panelColumn_->minimumSizeHint().height());
  // Scrolling, the bar takes its width beside the panels rather than from them.
  const int width =
      size.width() + (room.scrolls ? panelStack_->verticalScrollBar()->sizeHint().width() : 0);
  panelStack_->setVerticalScrollBarPolicy(room.scrolls ? Qt::ScrollBarAlwaysOn
                                                       : Qt::ScrollBarAlwaysOff);
  if (room.scrolls != stackScrolling_) {
    stackScrolling_ = room.scrolls;
    if (stackScrolls) stackScrolls(room.scrolls);
  }
  panelStack_->setGeometry(region_->width() - width, room.top, width, height - room.top);
  // The column is fitted to the stack's new room even when the stack's size stays.
  panelStack_->setWidgetResizable(true);
  panelStack_->raise();
}

void BrowserWindowView::refresh() {
  const BrowserViewState state = presenter_.viewState();
  sidebar_->apply(state);
  breadcrumbs_->apply(state);
  title_->setText(QString::fromStdString(BrowserTexts::headerTitle(state)));
  subtitle_->setText(QString::fromStdString(BrowserTexts::itemCount(state.visible.size())));
  // Signed out nothing is listed: "0 items" would say that the account holds nothing. A listing
  // that failed with nothing on show says nothing of the folder either: neither "0 items" nor
  // the invitation of an empty folder, only the error line.
  const bool unlisted = state.error.has_value() && state.visible.empty() && !state.loading;
  subtitle_->setVisible(state.connected && !unlisted);
  dropsNote_->setVisible(state.receivingDrops > 0);
  spinner_->setVisible(state.loading || state.operation || state.receivingDrops > 0);
  signIn_->setVisible(!state.connected && signIn_->layout()->count() > 0);
  banners_->setVisible(state.connected && banners_->layout()->count() > 0);
  toolbar_->setVisible(state.connected);
  toolbar_->apply(state);
  error_->setVisible(state.error.has_value());
  error_->setText(QString::fromStdString(state.error.value_or("")));
  fileArea_->setVisible(state.connected && !unlisted);
  if (fileArea_->entries() != state.visible) fileArea_->setEntries(state.visible);
  fileArea_->setGrid(state.grid);
  fileArea_->setLoading(state.loading);
  fileArea_->setPinnedOnly(state.pinnedOnly);
  fileArea_->setSelection(state.selection);
}

bool BrowserWindowView::spinnerShown() const { return !spinner_->isHidden(); }

void BrowserWindowView::confirmDelete() {
  const BrowserSelection& selection = fileArea_->selection();
  std::vector<kessa::FileEntry> chosen;
  for (const auto& entry : fileArea_->entries())
    if (selection.ids.contains(entry.id())) chosen.push_back(entry);
  if (chosen.empty() || question_) return;
  question_ = DeleteConfirmation::ask(*this, chosen, [this] { presenter_.deleteSelected(); });
}

void BrowserWindowView::run(BrowserCommand command) {
  switch (command) {
    case BrowserCommand::selectAll:
      return presenter_.selectAll();
    case BrowserCommand::open:
      return presenter_.openSelected();
    case BrowserCommand::deleteSelected:
      return confirmDelete();
    case BrowserCommand::clear:
      return presenter_.setSelection({});
    case BrowserCommand::none:
      return;
  }
}

void BrowserWindowView::dragEnterEvent(QDragEnterEvent* event) {
  // Only files, and only while the browser would take them.
  if (event->mimeData()->hasUrls() && dragAndDrop.accepts && dragAndDrop.accepts()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  event->ignore();
}

void BrowserWindowView::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls() && dragAndDrop.accepts && dragAndDrop.accepts()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  event->ignore();
}

void BrowserWindowView::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (dragAndDrop.drop && dragAndDrop.drop(std::vector<QUrl>(urls.begin(), urls.end()))) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  event->ignore();
}

}  // namespace varnex
