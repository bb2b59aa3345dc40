#include "VarnexKessa/panels/view/PanelHeader.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ThemedIcon.h"

namespace varnex {

namespace {

// `detail` with each figure joined to its unit by a no-break space: wrapped, "120.0 MB" stays on
// one line instead of leaving its unit alone on the next.
QString figuresKept(QString detail) {
  static const QRegularExpression figure(QStringLiteral("(\\d) (bytes?|[kMGT]?B)\\b"));
  return detail.replace(figure, QStringLiteral("\\1\u00a0\\2"));
}

}  // namespace

PanelHeader::PanelHeader(int iconPixels, bool withDetail, QWidget* parent)
    : QAbstractButton(parent),
      iconPixels_(iconPixels),
      icon_(new QLabel),
      title_(new ElidedLabel(nullptr, ElidedLabel::Ending::words)),
      detail_(TextLabel::make(11, QFont::Normal, Theme::current().muted)),
      chevron_(new QLabel) {
  // A title longer than the card (a slow upload's rate) ends after a whole word with an
  // ellipsis instead of being cut mid-word.
  title_->setFont(Theme::font(13, QFont::Medium));
  title_->setTextFormat(Qt::PlainText);
  QPalette colours = title_->palette();
  colours.setColor(QPalette::WindowText, Theme::current().ink);
  title_->setPalette(colours);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(withDetail ? 12 : 8);
  icon_->setFixedSize(iconPixels, iconPixels);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(title_);
  detail_->setWordWrap(true);
  texts->addWidget(detail_);
  detail_->setVisible(withDetail);
  row->addLayout(texts, 1);
  chevron_->setFixedSize(16, 16);
  row->addWidget(chevron_, 0, Qt::AlignVCenter);
  // Clicks belong to the button, not to the labels over it.
  for (QLabel* label : {icon_, static_cast<QLabel*>(title_), detail_, chevron_})
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
  setExpanded(false);
}

void PanelHeader::setSymbol(const std::string& symbol, bool danger) {
  symbol_ = symbol;
  const QColor colour = danger ? Theme::current().danger : Theme::current().ink;
  ThemedIcon::show(*icon_, SymbolIcon::of(symbol, colour, iconPixels_), iconPixels_);
}

void PanelHeader::setTitle(const QString& title) { title_->setFullText(title); }

void PanelHeader::setDetail(const QString& given, int width) {
  const QString detail = figuresKept(given);
  detail_->setText(detail);
  const QMargins margins = contentsMargins();
  const int spacing = layout()->spacing();
  const int room = width - margins.left() - margins.right() - iconPixels_ - 2 * spacing - 16;
  const QFontMetrics metrics(detail_->font());
  const int lines = std::clamp(
      metrics.boundingRect(QRect(0, 0, std::max(room, 1), 10000), Qt::TextWordWrap, detail)
              .height() /
          std::max(metrics.lineSpacing(), 1),
      1, 2);
  // A layout does not ask a button for its height at a width: the lines are counted here.
  detail_->setFixedHeight(lines * metrics.lineSpacing());
}

void PanelHeader::setExpanded(bool expanded) {
  expanded_ = expanded;
  ThemedIcon::show(*chevron_,
                   SymbolIcon::of(expanded ? "chevron.down" : "chevron.up", Theme::current().muted),
                   16);
}

QSize PanelHeader::sizeHint() const { return layout()->sizeHint(); }

void PanelHeader::paintEvent(QPaintEvent*) {}

}  // namespace varnex
