/*
 * Turns the presenter's state into a column of widgets and throws that column away whenever
 * something changes. Each subscription leads to refresh(), which stores a new state in state_ and
 * calls rebuild(); rebuild() drops the old content_ and lays out a new one from state_ and the
 * current theme. Just the update reminder survives, moved from the old content to the new. Clicks
 * go the other way: menu rows run their action on a later turn, and the drive buttons call the
 * presenter with the drive's id.
 */
#include "VarnexKessa/launcher/view/StatusPopover.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/launcher/view/RoundedCard.h"
#include "VarnexKessa/model/ModelCatalog.h"
#include "VarnexKessa/model/ModelSession.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ThemedIcon.h"
#include "VarnexKessa/shell/VarnexMark.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

namespace {

// The view overload passes the length along, because a string_view need not end in a null
// character.
QString qt(const std::string& text) { return QString::fromStdString(text); }
QString qt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The badge: a 5-point dot and the title in an outlined capsule.
class Badge : public QWidget {
 public:
  // The width is 7 of padding, the 5-point dot, a gap of 5, the title and 7 of padding: a title 60
  // wide gives 84. paintEvent uses the same numbers, with the dot at 7 and the text from 17 over
  // width - 24, here 60, so both places must change together.
  explicit Badge(const ConnectionBadge& badge) : title_(qt(badge.title())), dot_(badge.dot()) {
    setFont(Theme::font(10));
    setAccessibleName(title_);
    const int width = fontMetrics().horizontalAdvance(title_) + 5 + 5 + 14;
    setFixedSize(width, fontMetrics().height() + 14);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette& colours = Theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a unit, so the 1-wide outline lies wholly inside the widget instead of
    // being cut at its edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colours.line, 1));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const QColor dot = dot_ == BadgeDot::danger ? colours.danger
                       : dot_ == BadgeDot::ink  ? colours.ink
                                                : colours.muted;
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    // Centred by hand: in a badge 26 high the dot runs from 10.5 to 15.5.
    painter.drawEllipse(QRectF(7, height() / 2.0 - 2.5, 5, 5));
    painter.setPen(colours.ink);
    painter.drawText(QRect(17, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     title_);
  }

 private:
  QString title_;
  BadgeDot dot_;
};

// A row that is all button: a click anywhere runs the action.
class ClickRow : public QWidget {
 public:
  // An empty action is allowed: the row is then shown, but a click does nothing.
  ClickRow(MainExecutor& executor, std::function<void()> action)
      : executor_(executor), action_(std::move(action)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override {
    // Later: the action may close or rebuild the panel that holds this row.
    if (action_) ViewParts::later(executor_, *this, action_);
  }

 private:
  MainExecutor& executor_;
  std::function<void()> action_;
};

}  // namespace

StatusPopover::StatusPopover(KessaModel& model, const kessa::ImportQueue& imports, Actions actions,
                             QWidget* parent)
    : QWidget(parent), model_(model), presenter_(model, imports), actions_(std::move(actions)) {
  setFixedWidth(kWidth);
  setAutoFillBackground(true);
  // Keys come here while the panel is open, the popup holding the keyboard (see keyPressEvent).
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Generic because the observed values differ in type. The value itself is ignored, as refresh()
  // has the presenter work out the whole state again.
  const auto later = [this](const auto&) { refresh(); };
  // The connection as shown, derived by the model.
  subscriptions_.push_back(model_.session.connection.subscribe(later));
  subscriptions_.push_back(model_.surfaces.busy.subscribe(later));
  // The waiting changes it counts, and what they amount to, derived by the model.
  subscriptions_.push_back(model_.saved.savedChanges.subscribe(later));
  subscriptions_.push_back(model_.saved.summary.subscribe(later));
  // The drives with their mounts and whether setup is needed, derived by the model.
  subscriptions_.push_back(model_.catalog.listed.subscribe(later));
  subscriptions_.push_back(model_.catalog.setupRequired.subscribe(later));
  subscriptions_.push_back(model_.network.traffic.subscribe(later));
  subscriptions_.push_back(model_.catalog.setupCompleted.subscribe(later));
  // Builds the first content, so content_ and state_ are filled before the panel is ever shown.
  refresh();
}

// Rebuilds from the state already held, without asking the presenter. A reminder that was set
// before is still a child of the old content and is deleted with it; null leaves the slot out.
void StatusPopover::setUpdateReminder(QWidget* reminder) {
  reminder_ = reminder;
  if (reminder_) reminder_->setParent(this);
  rebuild();
}

void StatusPopover::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus(Qt::PopupFocusReason);
}

// Escape counts only without modifiers, while Space needs Super and Shift but tolerates others, so
// Ctrl+Super+Shift+Space also searches. Both are accepted here; any other key is left to QWidget,
// which decides whether it travels on.
void StatusPopover::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers chord = Qt::MetaModifier | Qt::ShiftModifier;
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Hides the top-level window, not just this widget, which would leave an empty popup open.
    window()->hide();
  } else if (event->key() == Qt::Key_Space && (event->modifiers() & chord) == chord) {
    // The open popup holds the keyboard, so the global grab on the root window never sees the
    // hot key: it arrives here and does what the hot key does.
    if (actions_.search) actions_.search();
  } else {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
}

// The state must be replaced first, because rebuild() reads nothing but state_ for what it shows.
void StatusPopover::refresh() {
  state_ = presenter_.state();
  rebuild();
}

// `key` is just text shown at the right edge; it registers no shortcut, and an empty one adds no
// label. The row is returned without a parent and gets its owner when the caller adds it to a
// layout.
QWidget* StatusPopover::menuRow(const QString& title, const char* icon, const QString& key,
                                std::function<void()> action) {
  const Palette& colours = Theme::current();
  auto* row = new ClickRow(model_.executor(), std::move(action));
  row->setFixedHeight(32);
  row->setAccessibleName(title);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  auto* symbol = new QLabel;
  symbol->setFixedWidth(18);
  ThemedIcon::show(*symbol, SymbolIcon::of(icon, colours.muted, 16), 16);
  line->addWidget(symbol);
  line->addWidget(ViewParts::label(title, Theme::font(13), colours.ink));
  line->addStretch(1);
  if (!key.isEmpty()) line->addWidget(ViewParts::label(key, Theme::font(11), colours.muted));
  return row;
}

// Builds the card for one drive, with an eject button only where the drive can be ejected.
QWidget* StatusPopover::driveRow(const StatusPanelState::DriveRow& drive) {
  const Palette& colours = Theme::current();
  auto* row = new RoundedCard(15, 0.6);
  row->setFixedHeight(static_cast<int>(StatusPanelPresenter::kDriveRowHeight));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(11, 11, 11, 11);
  auto* names = new QVBoxLayout;
  names->setSpacing(3);
  names->addWidget(ViewParts::label(qt(drive.name), Theme::font(14, QFont::Medium), colours.ink));
  auto* mount = ViewParts::label(QString(), Theme::font(10), colours.muted);
  // The label is created empty so that the text can be measured in the label's own font. Cutting
  // in the middle keeps both the start and the end of a long mount line readable within 220.
  mount->setText(mount->fontMetrics().elidedText(qt(drive.mountLine), Qt::ElideMiddle, 220));
  names->addWidget(mount);
  line->addLayout(names);
  line->addStretch(1);
  auto* open = new IconButton(SymbolIcon::of("arrow.up.right", colours.ink),
                              qt(LinuxTexts::kOpenInFinder.onLinux));
  open->setAccessibleName(qt(drive.openLabel));
  // The id is copied into the handler, because `drive` refers into state_.drives, which the next
  // refresh() replaces while this button may still exist.
  connect(open, &IconButton::clicked, this, [this, id = drive.id] { presenter_.open(id); });
  line->addWidget(open);
  if (drive.ejectable) {
    auto* eject = new IconButton(SymbolIcon::of("eject", colours.ink), "Eject");
    eject->setAccessibleName(qt(drive.ejectLabel));
    connect(eject, &IconButton::clicked, this, [this, id = drive.id] { presenter_.eject(id); });
    line->addWidget(eject);
  }
  return row;
}

// Safe order matters here: the reminder leaves the old content, the old content leaves the layout,
// and only then is the new column filled from top to bottom in the order the rows appear.
void StatusPopover::rebuild() {
  const Palette& colours = Theme::current();
  QPalette background = palette();
  background.setColor(QPalette::Window, colours.background);
  setPalette(background);
  if (reminder_) reminder_->setParent(this);  // kept across rebuilds
  if (content_) {
    // Later: a button of the old content may be the one whose click led here.
    layout()->removeWidget(content_);
    // Deletion waits for the event loop, so the old content is hidden now to keep it from showing
    // together with the new one.
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget;
  layout()->addWidget(content_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  auto* mark = new VarnexMark(26);
  header->addWidget(mark);
  auto* badge = new Badge(state_.badge);
  const QFont titleFont = Theme::font(16, QFont::DemiBold);
  // The badge shares the line with the title while both fit whole; a wider badge (a longer text,
  // a larger font) goes under the account line instead, left-aligned with it. The account line
  // is shortened with an ellipsis to what is left.
  const int beside = kWidth - 2 * 18 - 26 - 10;
  // `beside` is 350 - 36 - 26 - 10 = 278, the width next to the mark; the badge then costs its own
  // width and two gaps of 10. A badge 90 wide leaves 168, enough for a title of 110, so it stays
  // beside. One 160 wide leaves 98, so it moves below and the titles get the full 278.
  const int besideBadge = beside - 2 * 10 - badge->width();
  const bool badgeBeside =
      besideBadge >= QFontMetrics(titleFont).horizontalAdvance(QStringLiteral("Varnex Kessa"));
  const int room = badgeBeside ? besideBadge : beside;
  // The full text stays available when the label is cut: as a tooltip, added only if something was
  // lost, and as the accessible name in either case.
  const auto shortened = [room](const QString& text, const QFont& font, const QColor& colour) {
    QLabel* label = ViewParts::label(QString(), font, colour);
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, room));
    if (label->text() != text) label->setToolTip(text);
    label->setAccessibleName(text);
    label->setMaximumWidth(room);
    return label;
  };
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  titles->addWidget(shortened("Varnex Kessa", titleFont, colours.ink));
  titles->addWidget(shortened(qt(state_.accountLine), Theme::font(11), colours.muted));
  header->addLayout(titles);
  header->addStretch(1);
  if (badgeBeside) {
    header->addWidget(badge);
  } else {
    titles->addSpacing(2);
    titles->addWidget(badge, 0, Qt::AlignLeft);
    // With the badge below, the titles are taller, and a centred mark would slip down from the
    // title's line.
    header->setAlignment(mark, Qt::AlignTop);
  }
  column->addLayout(header);

  auto* open = new FlatButton("Open Varnex Kessa", true);
  open->setFont(Theme::font(15, QFont::DemiBold));
  open->setFixedHeight(38);
  open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Lifts any upper limit on the width, so the Expanding policy can stretch the button across the
  // column.
  open->setMaximumWidth(QWIDGETSIZE_MAX);
  open->setAccessibleName("Open Varnex Kessa");
  connect(open, &FlatButton::clicked, this, [this] {
    if (actions_.openKessa) actions_.openKessa();
  });
  column->addWidget(open);
  if (state_.showsReview)
    column->addWidget(menuRow("Review saved changes", "arrow.up.circle", QString(), [this] {
      // Opening the app is handed over as a callback, so the presenter determines if and when it
      // happens.
      presenter_.reviewSavedChanges([this] {
        if (actions_.openKessa) actions_.openKessa();
      });
    }));

  // Adds its heading to the column at once, so the place of each call sets the place of the
  // heading.
  const auto section = [&](const char* title) {
    auto* label = ViewParts::label(title, Theme::font(10, QFont::DemiBold), colours.muted);
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    label->setFont(font);
    label->setContentsMargins(3, 0, 3, 0);
    column->addWidget(label);
  };
  section("DRIVES");
  if (state_.drives.empty()) {
    column->addWidget(
        ViewParts::label(StatusPanelPresenter::kNoDrives, Theme::font(13), colours.muted));
  } else {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hiding the bar does not stop the scrolling: the wheel still moves a list taller than the
    // fixed height.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(static_cast<int>(state_.driveListHeight));
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(static_cast<int>(StatusPanelPresenter::kDriveSpacing));
    for (const StatusPanelState::DriveRow& drive : state_.drives) rows->addWidget(driveRow(drive));
    // Set once the list has its layout and rows, as QScrollArea requires the layout to exist by
    // then. The scroll area now owns the list and makes it fill its own background, which is why
    // the list needs the panel's colour below.
    scroll->setWidget(list);
    QPalette clear = scroll->palette();
    clear.setColor(QPalette::Window, colours.background);
    scroll->setPalette(clear);
    list->setPalette(clear);
    column->addWidget(scroll);
  }
  section("NETWORK");
  auto* network = new RoundedCard(15, 0.6);
  auto* columns = new QHBoxLayout(network);
  columns->setContentsMargins(12, 12, 12, 12);
  columns->setSpacing(0);
  // Both columns have stretch 1, so they share the width evenly while their texts fit. The card is
  // 350 - 36 = 314 wide; less 24 of margins and 21 for the separator with its gaps, 269 remain,
  // about 134 for each.
  const auto networkColumn = [&](const StatusPanelState::NetworkColumn& shown) {
    auto* box = new QVBoxLayout;
    box->setSpacing(4);
    box->addWidget(ViewParts::label(qt(shown.title), Theme::font(11), colours.muted));
    box->addWidget(ViewParts::label(qt(shown.rate), Theme::font(15, QFont::Medium), colours.ink));
    box->addWidget(ViewParts::label(qt(shown.total), Theme::font(10), colours.muted));
    columns->addLayout(box, 1);
  };
  networkColumn(state_.download);
  auto* separator = new QWidget;
  separator->setFixedSize(1, 48);
  separator->setAutoFillBackground(true);
  // Also used for the horizontal divider further down, so both lines keep the same colour.
  QPalette line = separator->palette();
  line.setColor(QPalette::Window, colours.line);
  separator->setPalette(line);
  columns->addSpacing(10);
  columns->addWidget(separator);
  columns->addSpacing(10);
  networkColumn(state_.upload);
  column->addWidget(network);

  auto* divider = new QWidget;
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  divider->setPalette(line);
  column->addWidget(divider);
  column->addWidget(menuRow("Search Kessa", "magnifyingglass", qt(LinuxTexts::kSearchKey.onLinux),
                            actions_.search));
  // Adding it makes it a child of content_, which is why the next rebuild has to take it out
  // first.
  if (reminder_) column->addWidget(reminder_);
  column->addWidget(menuRow("Settings\u2026", "gearshape", qt(LinuxTexts::kSettingsKey.onLinux),
                            actions_.settings));
  if (state_.setupRow)
    column->addWidget(menuRow(qt(*state_.setupRow), "sparkles", QString(), actions_.setup));
  column->addWidget(
      menuRow("Quit Varnex Kessa", "power", qt(LinuxTexts::kQuitKey.onLinux), actions_.quit));
  // The width is fixed, so this lets only the height follow the rows just built.
  adjustSize();
}

}  // namespace varnex
